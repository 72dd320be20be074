"""The far end of a session played by a second WebRTC implementation.

Speaks the session socket's signal messages as one JSON line each way: it reads the peer's
messages on standard input and writes its own on standard output. Role "offer" creates the
data channel and offers; role "answer" waits for an offer. On the channel every message is
echoed back as it came, except the commands below, which make this end behave like a hostile or
closing peer. When the channel closes, the line {"type":"channel.closed"} is written.
"""

import asyncio
import json
import sys

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

LABEL = "qx_remote.e2e.screen.v1"
SESSION_MESSAGE_LIMIT = 1048576


def json_text_of_size(size):
    return '"' + "x" * (size - 2) + '"'


def command_replies(command):
    """What the peer sends for a command, in order; None for a message to echo. Each reply ends
    with a small text, so a test sees whether anything after the first one still arrives."""
    replies = {
        "text-at-limit": [json_text_of_size(SESSION_MESSAGE_LIMIT)],
        "text-over-limit": [json_text_of_size(SESSION_MESSAGE_LIMIT + 1)],
        "binary-json": [b'{"binary":true}'],
        "binary-not-utf8": [b'"\xff\xfe"'],
    }
    if command not in replies:
        return None
    return replies[command] + [json.dumps({"after": command})]


def write_line(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def read_message():
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit(0)
    return json.loads(line)


async def wait_for_description(kind):
    while True:
        message = await read_message()
        payload = message.get("payload", {})
        if message.get("type") == "signal" and payload.get("kind") == kind:
            description = payload["description"]
            return RTCSessionDescription(sdp=description["sdp"], type=description["type"])


def send_description(kind, description):
    write_line(
        {
            "type": "signal",
            "seq": 1,
            "payload": {"kind": kind, "description": {"type": description.type, "sdp": description.sdp}},
        }
    )


def serve(channel):
    @channel.on("message")
    def on_message(message):
        command = None
        if isinstance(message, str):
            try:
                parsed = json.loads(message)
                command = parsed.get("command") if isinstance(parsed, dict) else None
            except ValueError:
                pass
        if command == "close":
            channel.close()
            return
        for reply in command_replies(command) or [message]:
            channel.send(reply)

    @channel.on("close")
    def on_close():
        write_line({"type": "channel.closed"})


async def main(role):
    # No ICE servers: host candidates inside the test's network namespace only.
    connection = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    if role == "offer":
        serve(connection.createDataChannel(LABEL))
        await connection.setLocalDescription(await connection.createOffer())
        send_description("webrtc.offer", connection.localDescription)
        await connection.setRemoteDescription(await wait_for_description("webrtc.answer"))
    else:
        connection.on("datachannel", serve)
        await connection.setRemoteDescription(await wait_for_description("webrtc.offer"))
        await connection.setLocalDescription(await connection.createAnswer())
        send_description("webrtc.answer", connection.localDescription)
    try:
        # Runs until the test closes standard input or stops the process.
        while True:
            await read_message()
    finally:
        await connection.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
