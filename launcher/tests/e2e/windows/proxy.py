#!/usr/bin/env python3
"""A small HTTP proxy on 127.0.0.1 for the Windows network test.

usage: proxy.py LOG

Takes requests in absolute form ("GET http://host:port/path HTTP/1.1") and CONNECT tunnels,
writes one line per request to LOG ("GET http://...", "CONNECT host:port") and carries it on.
Names under .test (zel.test) lead to 127.0.0.1, so that a request for them reaches its server
only through this proxy. It also serves its own automatic configuration script at
http://127.0.0.1:PORT/proxy.pac, which sends every request through it. Prints its port as the
first line and runs until it is ended.
"""
import socket
import sys
import threading

log_path = sys.argv[1]
log_lock = threading.Lock()


def note(line):
    with log_lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def resolve(host):
    return "127.0.0.1" if host.endswith(".test") else host


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def split_host_port(text, default):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        return text, default
    return host, int(port)


def handle(conn, port):
    head, rest = read_head(conn)
    if head is None:
        conn.close()
        return
    lines = head.split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    if method == "CONNECT":
        note(f"CONNECT {target}")
        host, p = split_host_port(target, 443)
        try:
            upstream = socket.create_connection((resolve(host), p))
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            conn.close()
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()
        pump(conn, upstream)
        return
    if target == "/proxy.pac":
        note(f"{method} {target}")
        body = ('function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }\n'
                % port).encode()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                     b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        conn.close()
        return
    if not target.startswith("http://"):
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    note(f"{method} {target}")
    authority, _, path = target[len("http://"):].partition("/")
    host, p = split_host_port(authority, 80)
    try:
        upstream = socket.create_connection((resolve(host), p))
    except OSError:
        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    # One request per connection: the request goes on in origin form, the answer comes back
    # as it is, and both ends close after it.
    headers = [l for l in lines[1:]
               if not l.lower().startswith(("proxy-connection:", "connection:", "proxy-authorization:"))]
    request = f"{method} /{path} {version}\r\n" + "\r\n".join(headers) + "\r\nConnection: close\r\n\r\n"
    upstream.sendall(request.encode("latin-1") + rest)
    threading.Thread(target=pump, args=(conn, upstream), daemon=True).start()
    pump(upstream, conn)


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    port = listener.getsockname()[1]
    print(port, flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, port), daemon=True).start()


if __name__ == "__main__":
    main()
