"""The standard output of a process the tests started, read line by line on a
thread of its own as it comes, so that a test can wait for a line while the
process runs and still see every line afterwards."""

import threading


class OutputLines:
    def __init__(self, stream):
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self._lines.append(line.rstrip("\r\n"))

    def lines(self):
        """The lines read so far."""
        with self._lock:
            return list(self._lines)

    def ended(self):
        """True once the process closed its output and every line was read."""
        return not self._reader.is_alive()

    def join(self, timeout):
        self._reader.join(timeout=timeout)
