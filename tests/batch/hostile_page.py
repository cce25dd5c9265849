#!/usr/bin/python3
"""A device's status page whose Product Name holds the bytes given (hex),
control characters included, as no simulated device would send: what a
hostile or broken device may put on a terminal. No password; every request
line is appended to EVENTS as "http METHOD PATH".

  hostile_page.py ADDRESS PRODUCT_HEX EVENTS
"""
import socket
import sys

address, product, events = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
PAGE = (b"<html>\n<head><title>DUX Advanced Status</title></head>\n<body>\n"
        b"<h1>Advanced Status</h1>\n<table border=\"1\">\n"
        b"<tr><td>Product Name:</td><td><b>" + product + b"</b></td></tr>\n"
        b"<tr><td>MAC Address:</td><td><b>00:0B:82:00:00:15</b></td></tr>\n"
        b"<tr><td>Software Version:</td><td><b>7.1.4a</b></td></tr>\n"
        b"<tr><td>Hardware Version:</td><td><b>1.2</b></td></tr>\n"
        b"<tr><td>Serial Number:</td><td><b>SN15</b></td></tr>\n"
        b"</table>\n</body>\n</html>\n")
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, 80))
server.listen(16)
print("web server on %s" % address, flush=True)
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    request = b""
    try:
        while b"\r\n\r\n" not in request and len(request) < 65536:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        line = request.split(b"\r\n", 1)[0].decode("latin-1").split()
        if not line:
            conn.close()  # a probe of port 80, no request
            continue
        with open(events, "a") as f:
            f.write("http %s\n" % " ".join(line[:2]))
        conn.sendall(b"HTTP/1.1 200 OK\r\nServer: DUX\r\nContent-Type: text/html"
                     b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                     % len(PAGE) + PAGE)
    except OSError:
        pass
    conn.close()
