#!/usr/bin/env python3
"""Figures of velamira-service under one hostile client, side by side with
another build of it (for instance the one before a change) in one run:

  nginx       two instances behind nginx; one client posts 329 KB to an
              unknown path and uploads over its budget, 5 times a second,
              while two others view pages and upload: the bystanders'
              failed requests, and the 502s the attacker gets
  slow        1,000 connections from 8 addresses that ask for a 2 MiB image
              four times and read 256 bytes a second: the peak rise of the
              host's TCP memory (/proc/net/sockstat), and what they hold
              after 8 s
  floor       20 uploads of 4 MiB at once onto a 64 MiB tmpfs with a 32 MiB
              floor: the lowest free space seen, and the uploads stored
  log         30 s of connections over the per-address limit, unknown
              paths and uploads over budget from one client: log bytes
              per minute

    attack.py OURS OURS_NGINX_DIR OTHER OTHER_NGINX_DIR [SCENARIO...]

OURS and OTHER are velamira-service programs; each NGINX_DIR holds the
site (velamira-service) and snippet (velamira-service-proxy.conf) shipped
with that build. ROUNDS (default 3) runs of each scenario alternate between
the two; the table gives the median and the range. Needs nginx (for the
nginx scenario) and unshare with user namespaces (for the floor).
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BOUNDARY = "--------velamirabench"


def multipart(content, filename="c.jpg"):
    return (("--%s\r\nContent-Disposition: form-data; name=\"lang\"\r\n\r\nes\r\n"
             "--%s\r\nContent-Disposition: form-data; name=\"a\"; filename=\"%s\"\r\n"
             "Content-Type: multipart/form-data\r\n\r\n") % (BOUNDARY, BOUNDARY, filename)).encode() + \
        content + ("\r\n--%s--\r\n" % BOUNDARY).encode()


def request(port, method, path, body=None, source="127.0.0.1", timeout=30, headers=""):
    """One request on its own connection: (status, headers+body bytes); status 0 when it failed."""
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s" % (method, path, headers)
        if body is not None:
            head += "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n" % (BOUNDARY, len(body))
        s.sendall(head.encode() + b"\r\n" + (body or b""))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        m = re.match(rb"HTTP/1\.[01] (\d+)", data)
        return (int(m.group(1)) if m else 0), data
    except OSError:
        return 0, b""
    finally:
        s.close()


class Service:
    def __init__(self, program, data, args=(), launcher=()):
        self.log = tempfile.NamedTemporaryFile(prefix="bench-service-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(list(launcher) + [program, "--port", "0", "--data", data] + list(args),
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        self.url = line.strip().rsplit(" ", 1)[-1]
        for _ in range(100):
            m = re.search(r"listening on \S+ port (\d+)", open(self.log.name).read())
            if m:
                self.port = int(m.group(1))
                break
            time.sleep(0.05)

    def log_size(self):
        return os.path.getsize(self.log.name)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)
        os.unlink(self.log.name)


def tcp_memory():
    for line in open("/proc/net/sockstat"):
        if line.startswith("TCP:"):
            fields = line.split()
            return int(fields[fields.index("mem") + 1]) * os.sysconf("SC_PAGESIZE")
    return 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---------------------------------------------------------------------------

def scenario_nginx(program, nginx_dir, work):
    site = open(os.path.join(nginx_dir, "velamira-service")).read()
    upstream = site[site.index("upstream velamira_service {"):]
    upstream = upstream[:upstream.index("\n}") + 2]
    port = free_port()
    public = "http://127.0.0.1:%d/" % port
    data = os.path.join(work, "data")
    services = [Service(program, data, ["--public-url", public, "--rate-limit", "10",
                                        "--trusted-proxy", "127.0.0.1"]) for _ in range(2)]
    upstream = upstream.replace("127.0.0.1:8642", "127.0.0.1:%d" % services[0].port)
    upstream = upstream.replace("127.0.0.1:8643", "127.0.0.1:%d" % services[1].port)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                "events { worker_connections 512; }\nhttp {\n  access_log off;\n"
                "  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                "  fastcgi_temp_path %s/fcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                "  limit_conn_zone $binary_remote_addr zone=velamira_per_client:1m;\n%s\n"
                "  server {\n    listen 127.0.0.1:%d;\n    include %s;\n  }\n}\n"
                % ((work,) * 7 + (upstream, port, os.path.join(nginx_dir, "velamira-service-proxy.conf"))))
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", work, "-e", os.path.join(work, "error.log"), "-c", conf],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return attack_through(nginx, port, public)
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()
        for s in services:
            s.stop()


def attack_through(nginx, port, public):
    for _ in range(100):
        if request(port, "GET", "/")[0] == 200:
            break
        time.sleep(0.05)
    status, reply = request(port, "POST", "/shots/", multipart(b"\x89PNG\r\n\x1a\n" + b"x" * 100, "c.png"),
                            "127.0.0.9")
    if status != 200:
        raise RuntimeError("the first upload failed: %r" % reply[:300])
    share = reply.split(b"\r\n\r\n", 1)[1].decode().split(" ", 1)[1].replace(public, "/")
    big = multipart(b"\xff\xd8\xff" + b"x" * (329 * 1024))
    small = multipart(b"\x89PNG\r\n\x1a\n" + b"x" * 100, "c.png")
    running = True
    attacker = {}
    bystanders = {"requests": 0, "failed": 0}
    lock = threading.Lock()

    def attack():
        i = 0
        while running:
            started = time.time()
            status, _ = request(port, "POST", "/nope" if i % 2 == 0 else "/shots/", big, "127.0.0.2")
            with lock:
                attacker[status] = attacker.get(status, 0) + 1
            i += 1
            time.sleep(max(0, 0.2 - (time.time() - started)))

    def bystander(source):
        last_upload = 0
        while running:
            results = [request(port, "GET", share, source=source)[0],
                       request(port, "GET", share + ".png", source=source)[0]]
            if time.time() - last_upload >= 2:
                last_upload = time.time()
                results.append(request(port, "POST", "/shots/", small, source)[0])
            with lock:
                bystanders["requests"] += len(results)
                bystanders["failed"] += sum(1 for r in results if r != 200)
            time.sleep(0.02)

    threads = [threading.Thread(target=attack)] + \
        [threading.Thread(target=bystander, args=(a,)) for a in ("127.0.0.3", "127.0.0.4")]
    for t in threads:
        t.start()
    time.sleep(20)
    running = False
    for t in threads:
        t.join()
    return {"bystander failures %": 100.0 * bystanders["failed"] / max(1, bystanders["requests"]),
            "attacker 502s": attacker.get(502, 0),
            "attacker requests": sum(attacker.values())}


def scenario_slow(program, nginx_dir, work):
    service = Service(program, os.path.join(work, "data"))
    image = b"\xff\xd8\xff" + b"x" * (2 << 20)
    status, reply = request(service.port, "POST", "/shots/", multipart(image))
    path = "/shots/" + reply.split(b"\r\n\r\n", 1)[1].decode().rsplit("/", 1)[1] + ".jpg"
    ask = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode() * 4
    before = tcp_memory()
    peak = before
    readers = []
    for i in range(1000):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.0.0.%d" % (2 + i // 125), 0))
        try:
            s.connect(("127.0.0.1", service.port))
            s.sendall(ask)
            s.setblocking(False)
            readers.append(s)
        except OSError:
            s.close()
        if i % 50 == 0:
            peak = max(peak, tcp_memory())
    end = time.time() + 8
    while time.time() < end:
        for s in readers:
            try:
                s.recv(256)
            except OSError:
                pass
        for _ in range(10):
            peak = max(peak, tcp_memory())
            time.sleep(0.1)
    held = tcp_memory()
    for s in readers:
        s.close()
    service.stop()
    return {"TCP memory peak MiB": (peak - before) / 2**20, "TCP memory held after 8 s MiB": (held - before) / 2**20}


def scenario_floor(program, nginx_dir, work):
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    launcher = ["unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                "mount -t tmpfs -o size=64m bench \"$0\" && exec \"$@\"", disk]
    floor = 32 << 20
    service = Service(program, disk, ["--min-free-space", str(floor), "--max-upload", "5000000",
                                      "--rate-limit", "0"], launcher)
    seen = "/proc/%d/root%s" % (service.proc.pid, disk)

    def free():
        st = os.statvfs(seen)
        return st.f_bavail * st.f_frsize

    lowest = [free()]
    running = True

    def watch():
        while running:
            lowest[0] = min(lowest[0], free())
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    body = multipart(b"\x89PNG\r\n\x1a\n" + b"x" * ((4 << 20) - 8), "c.png")
    # Every head first, then the bodies together: twenty uploads under way
    # at once, as many clients on their own machines would be.
    head = ("POST /shots/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; "
            "boundary=%s\r\nContent-Length: %d\r\n\r\n" % (BOUNDARY, len(body))).encode()
    clients = []
    for _ in range(20):
        s = socket.socket()
        s.settimeout(60)
        s.connect(("127.0.0.1", service.port))
        s.sendall(head + body[:1024])
        clients.append(s)
    statuses = []

    def finish(s):
        try:
            s.sendall(body[1024:])
        except OSError:
            pass
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        m = re.match(rb"HTTP/1\.[01] (\d+)", data)
        statuses.append(int(m.group(1)) if m else 0)
        s.close()

    uploads = [threading.Thread(target=finish, args=(s,)) for s in clients]
    for t in uploads:
        t.start()
    for t in uploads:
        t.join()
    running = False
    watcher.join()
    lowest[0] = min(lowest[0], free())
    service.stop()
    return {"lowest free MiB (floor 32)": lowest[0] / 2**20, "uploads stored of 20": statuses.count(200)}


def scenario_log(program, nginx_dir, work):
    service = Service(program, os.path.join(work, "data"), ["--max-connections-per-address", "2",
                                                            "--rate-limit", "1"])
    start = service.log_size()
    running = True
    port = service.port

    def refused():
        held = []
        while running:
            held = [s for s in held if s.fileno() >= 0]
            while len(held) < 2:
                s = socket.socket()
                s.bind(("127.0.0.2", 0))
                s.connect(("127.0.0.1", port))
                held.append(s)
            for _ in range(50):
                s = socket.socket()
                s.bind(("127.0.0.2", 0))
                try:
                    s.connect(("127.0.0.1", port))
                except OSError:
                    pass
                s.close()
            for s in list(held):
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        s.close()
                        held.remove(s)
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    held.remove(s)
        for s in held:
            s.close()

    def not_found():
        while running:
            request(port, "GET", "/nope", source="127.0.0.3", timeout=5)

    def over_budget():
        body = multipart(b"\xff\xd8\xff" + b"x" * 100)
        while running:
            request(port, "POST", "/shots/", body, "127.0.0.4", timeout=5)

    threads = [threading.Thread(target=f) for f in (refused, not_found, over_budget)]
    for t in threads:
        t.start()
    seconds = 30
    time.sleep(seconds)
    running = False
    for t in threads:
        t.join()
    grown = service.log_size() - start
    service.stop()
    return {"log KB per minute": grown * 60 / seconds / 1024}


SCENARIOS = {"nginx": scenario_nginx, "slow": scenario_slow, "floor": scenario_floor, "log": scenario_log}


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    ours, ours_nginx, other, other_nginx = (os.path.abspath(arg) for arg in sys.argv[1:5])
    chosen = sys.argv[5:] or list(SCENARIOS)
    rounds = int(os.environ.get("ROUNDS", "3"))
    results = {}
    for round_ in range(rounds):
        for name in chosen:
            for who, program, nginx_dir in (("other", other, other_nginx), ("ours", ours, ours_nginx)):
                work = tempfile.mkdtemp(prefix="velamira-bench-")
                try:
                    figures = SCENARIOS[name](program, nginx_dir, work)
                finally:
                    subprocess.run(["umount", "-l", os.path.join(work, "disk")], stderr=subprocess.DEVNULL)
                    shutil.rmtree(work, ignore_errors=True)
                for figure, value in figures.items():
                    results.setdefault((name, figure), {}).setdefault(who, []).append(value)
                print("round %d %s %s: %s" % (round_ + 1, name, who, figures), file=sys.stderr, flush=True)

    def cell(values):
        return "%.4g (%.4g-%.4g)" % (statistics.median(values), min(values), max(values))

    print("\n| scenario | figure | other | ours |\n|---|---|---|---|")
    for (name, figure), by in results.items():
        print("| %s | %s | %s | %s |" % (name, figure, cell(by["other"]), cell(by["ours"])))


if __name__ == "__main__":
    main()
