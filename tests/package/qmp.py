"""One exchange with a virtual machine of QEMU's, for the terminal box test: a QMP command on
its monitor's socket (a screendump, keys, the pointer moved and clicked, quit), or a command run
in the machine by its guest agent, whose output and status come back as that command's own.
Each call connects, says what it has to say, waits for the answer and disconnects.

    qmp.py MONITOR screendump FILE          the screen as a PPM picture
    qmp.py MONITOR keys COMBO...            each a chord of QEMU's key names: ctrl-alt-end
    qmp.py MONITOR type TEXT                each character as its key (letters, digits, -)
    qmp.py MONITOR click X Y WIDTH HEIGHT   the tablet onto screen pixel (X, Y), left button
    qmp.py MONITOR quit
    qmp.py AGENT run SECONDS COMMAND...     COMMAND in the machine, as root; its output, status
"""

import base64
import json
import socket
import sys
import time


class Channel:
    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buffer = b""

    def message(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def ask(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            answer = self.message()
            if "error" in answer:
                raise RuntimeError(f"{command}: {answer['error']}")
            if "return" in answer:
                return answer["return"]


def monitor(path):
    channel = Channel(path, 30)
    channel.message()  # the greeting
    channel.ask("qmp_capabilities")
    return channel


def qcodes(text):
    names = {"-": "minus", " ": "spc"}
    return [names.get(c, c) for c in text.lower()]


def chord(channel, keys):
    channel.ask("send-key", keys=[{"type": "qcode", "data": k} for k in keys], **{"hold-time": 60})
    time.sleep(0.1)


def click(channel, x, y, width, height):
    axis = [{"type": "abs", "data": {"axis": "x", "value": x * 0x7FFF // (width - 1)}},
            {"type": "abs", "data": {"axis": "y", "value": y * 0x7FFF // (height - 1)}}]
    channel.ask("input-send-event", events=axis)
    time.sleep(0.2)
    for down in (True, False):
        channel.ask("input-send-event",
                    events=[{"type": "btn", "data": {"button": "left", "down": down}}])
        time.sleep(0.1)


def run_in_guest(path, seconds, command):
    channel = Channel(path, seconds + 10)
    # The agent answers nothing to a sync but its own number: what an earlier caller left
    # unread is passed over.
    token = int(time.time() * 1000) % 2**31
    channel.sock.sendall(json.dumps({"execute": "guest-sync", "arguments": {"id": token}}).encode()
                         + b"\n")
    while channel.message().get("return") != token:
        pass
    pid = channel.ask("guest-exec", path=command[0], arg=command[1:],
                      **{"capture-output": True})["pid"]
    deadline = time.monotonic() + seconds
    while True:
        status = channel.ask("guest-exec-status", pid=pid)
        if status["exited"]:
            break
        if time.monotonic() > deadline:
            sys.stderr.write(f"qmp.py: {' '.join(command)}: still running after {seconds} s\n")
            return 124
        time.sleep(0.1)
    for key, stream in (("out-data", sys.stdout.buffer), ("err-data", sys.stderr.buffer)):
        stream.write(base64.b64decode(status.get(key, "")))
        stream.flush()
    return status.get("exitcode", 128 + status.get("signal", 0))


def main(argv):
    path, verb, args = argv[1], argv[2], argv[3:]
    if verb == "run":
        return run_in_guest(path, float(args[0]), args[1:])
    channel = monitor(path)
    if verb == "screendump":
        channel.ask("screendump", filename=args[0])
    elif verb == "keys":
        for combo in args:
            chord(channel, combo.split("-") if combo != "minus" else ["minus"])
    elif verb == "type":
        for key in qcodes(args[0]):
            chord(channel, [key])
    elif verb == "click":
        click(channel, *(int(a) for a in args))
    elif verb == "quit":
        channel.ask("quit")
    else:
        sys.stderr.write(f"qmp.py: unknown verb {verb}\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
