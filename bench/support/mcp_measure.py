"""What the measuring scripts share: a halvek-mcp --stdio client that speaks
JSON-RPC line by line, and the peak resident memory of a process."""
import json
import subprocess


def peak_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB; 0 when not told."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Mcp:
    """halvek-mcp over its standard input and output, initialised."""

    def __init__(self, program, root):
        self.proc = subprocess.Popen([program, "--project", root], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "measure", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("halvek-mcp ended")
            reply = json.loads(line)
            if reply.get("id") == self.next_id:
                return reply

    def tool(self, name, arguments):
        result = self.request("tools/call", {"name": name, "arguments": arguments}).get("result", {})
        return result.get("structuredContent") or result

    def status(self):
        """Whether editor.status answered ok."""
        return self.tool("editor.status", {}).get("ok") is True

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
