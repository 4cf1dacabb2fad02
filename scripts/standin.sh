# Sourced by the scripts that start the stand-in service in the background.

# Prints the base URL that the stand-in writing LOG listens on, once it has
# announced it (at most 5 s).
standin_url() {
  local log=$1 url=""
  for _ in $(seq 50); do
    url=$(grep -o 'https\?://127\.0\.0\.1:[0-9]*' "$log" | head -n 1 || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "the stand-in service did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  printf '%s\n' "$url"
}
