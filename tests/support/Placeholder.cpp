// Placeholder; test support is being written.
