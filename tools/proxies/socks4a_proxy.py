#!/usr/bin/env python3
"""A minimal SOCKS4a proxy for the transport tests (Dante serves SOCKS4 but not its 4a form).

Listens on 127.0.0.1 on the port given (0: a free one), prints "PORT <n>" on one line of
standard output once it listens, and serves CONNECT requests in the 4a form only: the address
0.0.0.x (x not 0) and the destination host name after the user id. A plain SOCKS4 request
(a real address) is refused with code 91, so a test that gets through has shown the 4a form.
Each granted connection is relayed both ways until either side closes. Runs until killed.
Standard library only.
"""

import socket
import sys
import threading


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        part = conn.recv(count - len(data))
        if not part:
            raise ConnectionError("client closed during the request")
        data += part
    return data


def read_zstring(conn, limit=256):
    data = b""
    while True:
        byte = read_exact(conn, 1)
        if byte == b"\0":
            return data
        data += byte
        if len(data) > limit:
            raise ValueError("over-long string in the request")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def refuse(conn):
    try:
        conn.sendall(bytes([0, 91, 0, 0, 0, 0, 0, 0]))
    except OSError:
        pass
    conn.close()


def serve(conn):
    try:
        head = read_exact(conn, 8)
        read_zstring(conn)  # user id, not checked
        version, command = head[0], head[1]
        port = int.from_bytes(head[2:4], "big")
        addr = head[4:8]
        if version != 4 or command != 1 or addr[:3] != b"\0\0\0" or addr[3] == 0:
            refuse(conn)
            return
        host = read_zstring(conn).decode("latin-1")
        upstream = socket.create_connection((host, port), timeout=5)
        upstream.settimeout(None)
    except (OSError, ValueError, ConnectionError):
        refuse(conn)
        return
    conn.sendall(bytes([0, 90]) + port.to_bytes(2, "big") + bytes(4))
    threading.Thread(target=pump, args=(conn, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
