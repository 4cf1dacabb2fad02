#!/usr/bin/env bash
# Whole-process cost of vek next to curl doing the same HTTP work, against the
# local stand-in service on 127.0.0.1: one hyperfine run per pair (medians),
# and the peak resident memory of each (GNU time, median of several runs).
# Then the same for answers a broken service might send, from the fault
# server: bodies without end, and one as long as vek accepts; there peak
# memory is the figure that matters.
# The figures are reported, not judged: the script exits 0 when it ran.
#
#   bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
warmup=20
runs=200        # per command and pair
rss_runs=15     # per command, for the memory median
hostile_warmup=5  # for the fault server's answers, which are about memory
hostile_runs=50

# --- packages and build -------------------------------------------------------
bash scripts/setup.sh
bench_packages=(hyperfine time curl jq)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "bench: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests stay on: the stand-in service is built with them. A warning is
# the test script's business, not a reason to measure nothing.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DVEK_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vek vek-standin vek-faultserver >/dev/null
vek=$PWD/$build/src/Quillfen.Cli/vek
standin=$PWD/$build/tests/vek-standin
faultserver=$PWD/$build/tests/vek-faultserver
limit=$(sed -n 's/^VEK_MAX_ANSWER_BYTES:STRING=//p' "$build/CMakeCache.txt")

# --- a clean environment ------------------------------------------------------
# No proxy may sit between the programs and the loopback service, and neither
# program may be pointed at a trust store: each uses its own default.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY \
  no_proxy NO_PROXY ftp_proxy FTP_PROXY
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
unset VEK_API_URL VEK_ACCESS_TOKEN

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. scripts/standin.sh

token="vek_live_$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$standin" --port 0 --token "$token" >"$work/http.log" 2>&1 &
pids+=($!)
"$standin" --port 0 --tls --token "$token" >"$work/tls.log" 2>&1 &
pids+=($!)
"$faultserver" huge-length >"$work/huge.log" 2>&1 &
pids+=($!)
"$faultserver" endless-chunks >"$work/chunks.log" 2>&1 &
pids+=($!)
"$faultserver" document "$limit" >"$work/document.log" 2>&1 &
pids+=($!)
"$faultserver" wide "$limit" >"$work/wide.log" 2>&1 &
pids+=($!)
http_url=$(standin_url "$work/http.log")
tls_url=$(standin_url "$work/tls.log")
huge_url=$(standin_url "$work/huge.log")
chunks_url=$(standin_url "$work/chunks.log")
document_url=$(standin_url "$work/document.log")
wide_url=$(standin_url "$work/wide.log")
auth="Authorization: Bearer $token"

# One request for vek status to fetch.
id=$(curl -q -sS -H "$auth" -H "Content-Type: application/json; charset=utf-8" \
  --data-binary '{"intent":"notify","prompt":"Benchmark request.","choices":[],"expiresInMinutes":1440}' \
  "$http_url/v1/requests" | jq -r .id)
[ -n "$id" ] && [ "$id" != null ] || { echo "bench: could not create a request" >&2; exit 1; }

# A 5,000-character message, and the body vek sends for it.
message=$(printf 'The nightly build is green and every one of its tests passed. %.0s' $(seq 100) |
  head -c 5000)
jq -cjn --arg p "$message" '{intent:"notify",prompt:$p,choices:[],expiresInMinutes:1440}' \
  >"$work/inform.json"

# --- the pairs ----------------------------------------------------------------
# Command lines as hyperfine -N splits them. curl's -q (first) keeps any
# ~/.curlrc out of the runs.
names=()
declare -A vek_cmd curl_cmd api expected ignore hostile
add_case() {  # name, api url, vek command, curl command, expected exit codes "vek curl"
  names+=("$1")
  api[$1]=$2
  vek_cmd[$1]=$3
  curl_cmd[$1]=$4
  expected[$1]=$5
}
add_case "status" "$http_url" \
  "'$vek' status $id" \
  "curl -q -sS -H '$auth' '$http_url/v1/requests/$id'" "0 0"
add_case "doctor" "$http_url" \
  "'$vek' doctor" \
  "curl -q -sS -H '$auth' '$http_url/version' '$http_url/v1/requests?limit=1'" "0 0"
add_case "--version" "$http_url" \
  "'$vek' --version" \
  "curl --version" "0 0"
add_case "inform 5000 chars" "$http_url" \
  "'$vek' inform '$message'" \
  "curl -q -sS -H '$auth' -H 'Content-Type: application/json; charset=utf-8' \
     -H 'Idempotency-Key: 6f1c2a9e0b3d4c5e8f7a6b5c4d3e2f10' \
     --data-binary '@$work/inform.json' '$http_url/v1/requests'" "0 0"
# The stand-in's certificate comes from a test CA that neither program trusts:
# both load their default trust store and then refuse the server.
add_case "TLS trust store" "$tls_url" \
  "'$vek' status $id" \
  "curl -q -sS -H '$auth' '$tls_url/v1/requests/$id'" "1 60"
ignore["TLS trust store"]=1

# Answers from the fault server: a body announced as a petabyte, chunks that
# never end, and JSON documents of exactly the answer limit, which vek reads
# whole: one padded by a long string, one by an array of empty objects (the
# shape that costs a reader the most memory per byte). vek stops at the limit. curl is given the same limit: --max-filesize
# refuses the announced length at once, but curl 7.88 does not apply it to
# chunks, so there it writes into head, which quits after the limit's bytes
# and so ends curl too.
add_hostile() {  # label, url, vek command, curl command, expected exit codes
  add_case "$@"
  ignore[$1]=1
  hostile[$1]=1
}
get="curl -q -sS -H '$auth' --max-filesize $limit"
for shape in endless-length endless-chunks document wide; do
  case $shape in
    endless-length) url=$huge_url; label="endless length"; want="1 63" ;;
    endless-chunks) url=$chunks_url; label="endless chunks"; want="1 0" ;;
    document) url=$document_url; label="answer at the limit"; want="0 0" ;;
    wide) url=$wide_url; label="wide answer at the limit"; want="0 0" ;;
  esac
  status_curl="$get '$url/v1/requests/x'"
  doctor_curl="$get '$url/version' '$url/v1/requests?limit=1'"
  if [ "$shape" = endless-length ]; then
    doctor_curl="$get '$url/version'"  # the doctor stops after its first probe
  elif [ "$shape" = endless-chunks ]; then
    status_curl="sh -c \"$get '$url/v1/requests/x' | head -c $limit >/dev/null\""
    doctor_curl="sh -c \"$get '$url/version' | head -c $limit >/dev/null\""
  fi
  doctor_want=$want
  case $shape in document | wide) ;; *) doctor_want="1 ${want#* }" ;; esac
  add_hostile "status, $label" "$url" "'$vek' status x" "$status_curl" "$want"
  add_hostile "--json, $label" "$url" "'$vek' --json status x" "$status_curl" "$want"
  add_hostile "doctor, $label" "$url" "'$vek' doctor" "$doctor_curl" "$doctor_want"
done

# Runs a command the way hyperfine -N does (split like a shell, no shell).
run_split() {
  local line=$1
  eval "set -- $line"
  "$@"
}

# Each pair runs once first: a benchmark of a failing command measures nothing.
for name in "${names[@]}"; do
  read -r want_vek want_curl <<<"${expected[$name]}"
  for side in vek curl; do
    line=${curl_cmd[$name]}
    want=$want_curl
    if [ "$side" = vek ]; then
      line=${vek_cmd[$name]}
      want=$want_vek
    fi
    set +e
    VEK_API_URL=${api[$name]} VEK_ACCESS_TOKEN=$token run_split "$line" >"$work/out" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne "$want" ]; then
      echo "bench: $name: $side exited $rc, expected $want:" >&2
      head -c 2000 "$work/out" >&2
      exit 1
    fi
  done
done

median_rss() {  # api url, command line; prints the median max RSS in KB
  local values=()
  for _ in $(seq "$rss_runs"); do
    VEK_API_URL=$1 VEK_ACCESS_TOKEN=$token run_split "/usr/bin/time -f %M -o $work/rss $2" \
      >/dev/null 2>&1 || true
    values+=("$(tail -n 1 "$work/rss")")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((rss_runs + 1) / 2))p"
}

mkdir -p "$build/bench"
rows=()
for name in "${names[@]}"; do
  echo "bench: $name" >&2
  json="$build/bench/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_').json"
  flags=(-N --warmup "$warmup" --runs "$runs" --style none --export-json "$json")
  if [ -n "${hostile[$name]:-}" ]; then
    flags=(-N --warmup "$hostile_warmup" --runs "$hostile_runs" --style none --export-json "$json")
  fi
  [ -n "${ignore[$name]:-}" ] && flags+=(-i)
  # Its warnings about the expected failures would only clutter the table.
  if ! VEK_API_URL=${api[$name]} VEK_ACCESS_TOKEN=$token hyperfine "${flags[@]}" \
    -n vek "${vek_cmd[$name]}" -n curl "${curl_cmd[$name]}" >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  read -r vek_ms curl_ms < <(jq -r '[.results[].median * 1000] | "\(.[0]) \(.[1])"' "$json")
  vek_kb=$(median_rss "${api[$name]}" "${vek_cmd[$name]}")
  curl_kb=$(median_rss "${api[$name]}" "${curl_cmd[$name]}")
  rows+=("$(printf '%-28s %9.2f %9.2f %9.3f %9s %9s' "$name" "$vek_ms" "$curl_ms" \
    "$(jq -n "$vek_ms / $curl_ms")" "$vek_kb" "$curl_kb")")
done

echo
"$vek" --version
curl --version | head -n 1
echo "medians of $runs runs (hyperfine -N, $warmup warm-up runs), $hostile_runs runs for the" \
  "fault server's answers; max RSS: median of $rss_runs runs; answer limit $limit bytes"
echo
printf '%-28s %9s %9s %9s %9s %9s\n' "case" "vek ms" "curl ms" "vek/curl" "vek KB" "curl KB"
printf '%s\n' "${rows[@]}"
echo
echo "hyperfine's JSON: $build/bench/"
