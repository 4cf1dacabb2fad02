// Placeholder; the stand-in service is being written.
