#!/usr/bin/env python3
"""Network peers of the netbrio tests, on 127.0.0.1; each prints "ready" once
it listens, then serves one client and ends.
  peer.py tcp-echo PORT        echoes what it receives until the client closes
  peer.py tcp-send PORT TEXT   sends TEXT, then reads until the client closes
  peer.py tcp-close PORT       closes the connection at once
  peer.py udp-echo PORT        sends one datagram back to its sender
"""
import socket
import sys


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    kind = socket.SOCK_DGRAM if mode == "udp-echo" else socket.SOCK_STREAM
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    if kind == socket.SOCK_STREAM:
        s.listen(1)
    print("ready", flush=True)
    if mode == "udp-echo":
        data, sender = s.recvfrom(65536)
        s.sendto(data, sender)
        return
    c, _ = s.accept()
    if mode == "tcp-close":
        c.close()
        return
    if mode == "tcp-send":
        c.sendall(sys.argv[3].encode())
    while True:
        data = c.recv(65536)
        if not data:
            break
        if mode == "tcp-echo":
            c.sendall(data)
    c.close()


if __name__ == "__main__":
    main()
