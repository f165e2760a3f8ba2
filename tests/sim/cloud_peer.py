"""A stand-in for the maker's cloud on loopback: its HTTPS API (logins, backup folders and files, the old cloud's
backup form, list and download, firmware and file downloads, version queries), served over TLS with a test CA made
at test time by `openssl`.

Run it as a process (inside the daemon's network namespace):

    /usr/bin/python3 cloud_peer.py --dir DIR --listen 8443:server --listen 9443:rogue --listen 9444:silent

Each --listen gives a port and what it speaks: "server" (TLS with the certificate the test CA signed), "rogue"
(TLS with a certificate of another CA) or "silent" (accepts TCP and never says a word). DIR holds the PKI
(`make_pki`), the behaviour script "script.json" (read again at every request, so a test may change it between
steps), the record of every request ("requests.jsonl", one JSON object a line) and the files the cloud keeps
("files/"). "ready" appears in DIR once every port listens.
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_SECRET = "s3cret-device-0001"
DEFAULT_MQTT = {"clientId": "gw-client", "userName": "gw-user", "password": "gw-pass-7"}
OCTET = "application/octet-stream"


# ---------------------------------------------------------------- test PKI

def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


def make_pki(directory):
    """A test CA, a server certificate it signs for 127.0.0.1 and localhost, and a rogue CA's certificate."""
    os.makedirs(directory, exist_ok=True)
    ext = os.path.join(directory, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    for ca in ("ca", "rogue-ca"):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem",
                 "-days", "2", "-subj", "/CN=meshhubd test " + ca, cwd=directory)
    for name, ca in (("server", "ca"), ("rogue", "rogue-ca")):
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                 "/CN=127.0.0.1", cwd=directory)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                 "-out", name + ".pem", "-days", "2", "-extfile", "san.ext", cwd=directory)
    return os.path.join(directory, "ca.pem")


# ---------------------------------------------------------------- the device-secret cipher (AES-128-CBC, IV = key)

def _key_hex(secret):
    return secret.encode()[:16].ljust(16, b"\0").hex()


def aes_encrypt(secret, data):
    k = _key_hex(secret)
    return subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", k, "-iv", k], input=data, check=True,
                          capture_output=True).stdout


def aes_decrypt(secret, data):
    k = _key_hex(secret)
    done = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", k, "-iv", k], input=data,
                          capture_output=True)
    return done.stdout if done.returncode == 0 else None


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


# ---------------------------------------------------------------- test side helpers

class PeerDir:
    """The test's view of a peer directory: its script, its request record and the files it keeps."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(os.path.join(directory, "files"), exist_ok=True)
        self.script({})

    def path(self, name):
        return os.path.join(self.dir, name)

    def script(self, behaviour):
        tmp = self.path("script.json.tmp")
        with open(tmp, "w") as f:
            json.dump(behaviour, f)
        os.replace(tmp, self.path("script.json"))

    def requests(self, path_part=None):
        try:
            with open(self.path("requests.jsonl")) as f:
                rows = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            rows = []
        return [r for r in rows if path_part is None or path_part in r["path"]]

    def put_file(self, name, data):
        with open(os.path.join(self.dir, "files", name), "wb") as f:
            f.write(data)

    def file(self, name):
        try:
            with open(os.path.join(self.dir, "files", name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None


def peer_command(directory, listens):
    here = os.path.abspath(__file__)
    argv = ["/usr/bin/python3", here, "--dir", directory]
    for port, kind in listens:
        argv += ["--listen", "%d:%s" % (port, kind)]
    return argv


# ---------------------------------------------------------------- the peer

class Cloud:
    def __init__(self, directory):
        self.dir = directory
        self.lock = threading.Lock()
        self.counters = {}

    def script(self):
        try:
            with open(os.path.join(self.dir, "script.json")) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    def record(self, row):
        with self.lock:
            with open(os.path.join(self.dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(row) + "\n")

    def next_of(self, name, entries):
        """Entries of a scripted list, one per request, the last one repeating."""
        with self.lock:
            i = self.counters.get(name, 0)
            self.counters[name] = i + 1
        return entries[min(i, len(entries) - 1)]

    def take_stall(self, suffix, count):
        """True for the first count requests to suffix."""
        with self.lock:
            i = self.counters.get("stall " + suffix, 0)
            self.counters["stall " + suffix] = i + 1
        return i < count

    def store(self, name, data):
        with open(os.path.join(self.dir, "files", name), "wb") as f:
            f.write(data)

    def load(self, name):
        try:
            with open(os.path.join(self.dir, "files", name), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    # -- plumbing

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body, content_type="application/json", extra=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def _record(self, method, body):
        parsed = urllib.parse.urlsplit(self.path)
        try:
            text, binary = body.decode(), False
        except UnicodeDecodeError:
            text, binary = base64.b64encode(body).decode(), True
        self.server.cloud.record({"port": self.server.server_port, "method": method, "path": parsed.path,
                                  "query": dict(urllib.parse.parse_qsl(parsed.query)),
                                  "headers": {k: v for k, v in self.headers.items()}, "body": text,
                                  "binary": binary, "time": time.time()})

    def _stall(self):
        """A 200 answer announcing 4096 bytes that sends its headers and 4 of them, then nothing for 600 s."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "4096")
        self.end_headers()
        self.wfile.write(b'{"co')
        self.wfile.flush()
        time.sleep(600)
        self.close_connection = True

    def do_GET(self):
        self._record("GET", b"")
        self._route("GET", b"")

    def do_POST(self):
        body = self._body()
        self._record("POST", body)
        self._route("POST", body)

    def _route(self, method, body):
        cloud = self.server.cloud
        script = cloud.script()
        path = urllib.parse.urlsplit(self.path).path
        if "/fileStorage/download/" in path:
            return self.storage_download(cloud, script, body)
        for suffix, handler in ROUTES:
            if path.endswith(suffix):
                if cloud.take_stall(suffix, script.get("stall", {}).get(suffix, 0)):
                    return self._stall()
                return handler(self, cloud, script, body)
        self._send(404, {"code": 404, "msg": "no such operation"})

    # -- logins

    def old_login(self, cloud, script, body):
        answer = script.get("old_login")
        if answer is None:
            mqtt = script.get("mqtt", DEFAULT_MQTT)
            answer = {"StateCode": "Success", "ResponseData": {
                "AesKey": script.get("aes_key", ""), "CallHttpsInterfaceToken": "token-1", "MacMark": "mark-1",
                "MqttInfo": {"ConnEmqDomainPort": "tcp://127.0.0.1:1884", "ConnEmqClientId": mqtt["clientId"],
                             "ConnEmqUserName": mqtt["userName"], "ConnEmqPwd": mqtt["password"]}}}
        self._send(200, answer)

    def new_login(self, cloud, script, body):
        try:
            request = json.loads(body)
        except ValueError:
            return self._send(400, {"code": 400})
        if request.get("action") == "RemoteInfo":
            return self._secret_login(cloud, script, request)
        answer = script.get("mac_login")
        if answer is None:
            mqtt = script.get("mqtt", DEFAULT_MQTT)
            answer = {"code": 0, "data": {"gatewayId": script.get("gateway_id", "gw-cloud-1"),
                                          "aesKey": script.get("aes_key", ""),
                                          "mqttInfo": {"clientId": mqtt["clientId"], "username": mqtt["userName"],
                                                       "password": mqtt["password"], "server": "127.0.0.1",
                                                       "port": 1884}}}
        self._send(200, answer)

    def _secret_login(self, cloud, script, request):
        secret = script.get("secret", DEFAULT_SECRET)
        inner = aes_decrypt(secret, base64.b64decode(request.get("request", "")))
        try:
            inner = json.loads(inner) if inner is not None else None
        except ValueError:
            inner = None
        if inner is None:
            return self._send(200, {"code": 10001, "msg": "request not readable"})
        signed = "action=%s&gatewayType=%s&macKey=%s&request=%s&timestamp=%s" % (
            request.get("action"), request.get("gatewayType"), request.get("macKey"), request.get("request"),
            request.get("timestamp"))
        if request.get("macKey") != md5(md5(inner.get("mac", "") + secret)) or \
                request.get("sign") != md5(signed + secret):
            return self._send(200, {"code": 10002, "msg": "bad signature"})
        step = cloud.next_of("secret_login", script.get("secret_login", ["ok"]))
        if step.startswith("redirect:"):
            return self._send(200, {"code": 10406, "centerDomain": step[len("redirect:"):]})
        mqtt = script.get("mqtt", DEFAULT_MQTT)
        settings = {"protocolType": "tcp", "timestamp": int(time.time()), "port": 1884,
                    "clientId": mqtt["clientId"], "userName": mqtt["userName"], "password": mqtt["password"],
                    "aesKey": script.get("aes_key", ""), "emqdoomainresolveip": "127.0.0.1",
                    "gatewayId": script.get("gateway_id", "gw-cloud-1")}
        if "center_domain" in script:
            settings["centerDomain"] = script["center_domain"]
        data = base64.b64encode(aes_encrypt(secret, json.dumps(settings).encode())).decode()
        self._send(200, {"code": 0, "data": data})

    # -- new cloud backup API

    def folder_find_all(self, cloud, script, body):
        folders = script.get("folders")
        if folders is None:
            folders = json.loads(cloud.load("folders.json") or b"[]")
        self._send(200, {"code": 0, "data": folders})

    def folder_add(self, cloud, script, body):
        request = json.loads(body or b"{}")
        folders = json.loads(cloud.load("folders.json") or b"[]")
        folder = dict(request, folderId="folder-%d" % (len(folders) + 1))
        folders.append(folder)
        cloud.store("folders.json", json.dumps(folders).encode())
        self._send(200, {"code": 0, "data": folder})

    def file_find_all(self, cloud, script, body):
        request = json.loads(body or b"{}")
        files = json.loads(cloud.load("index.json") or b"[]")
        self._send(200, {"code": 0, "data": [f for f in files if f["folderId"] == request.get("folderId")]})

    def file_add(self, cloud, script, body):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        files = json.loads(cloud.load("index.json") or b"[]")
        file_id = "file-%d" % (len(files) + 1)
        cloud.store(file_id, body)
        files.append({"fileId": file_id, "folderId": query.get("folderId"), "fileName": query.get("fileName")})
        cloud.store("index.json", json.dumps(files).encode())
        self._send(200, {"code": 0, "data": {"fileId": file_id}})

    def file_down_one(self, cloud, script, body):
        request = json.loads(body or b"{}")
        if script.get("download") == "error":
            return self._send(200, {"code": 500, "msg": "file not found, an error page"})
        data = cloud.load(str(request.get("fileId")))
        if data is None:
            return self._send(404, {"code": 404, "msg": "no such file"})
        self._send(200, data, OCTET)

    # -- old cloud backup (the URLs the client passes)

    def old_upload(self, cloud, script, body):
        fields = parse_multipart(self.headers.get("Content-Type", ""), body)
        content = fields.get("UploadSubFileLists[0].BackupFileContent", "")
        cloud.store("old-" + fields.get("UploadSubFileLists[0].BackupFileName", "none"), base64.b64decode(content))
        cloud.store("old-form.json", json.dumps({k: v for k, v in fields.items()
                                                 if not k.endswith("BackupFileContent")}).encode())
        self._send(200, script.get("old_upload", {"StateCode": "Success"}))

    def old_list(self, cloud, script, body):
        names = script.get("old_names", ["qzkDat.tgz"])
        self._send(200, {"StateCode": "Success", "ResponseData": {"PageData": [{"BackupFileName": n}
                                                                               for n in names]}})

    def old_download(self, cloud, script, body):
        request = json.loads(body or b"{}")
        if script.get("download") == "error":
            return self._send(500, "<html>internal error</html>", "text/html")
        data = cloud.load("old-" + str(request.get("BackupFileName")))
        if data is None:
            return self._send(404, {"StateCode": "Fail"})
        self._send(200, data, OCTET)

    # -- downloads and version queries

    def firmware_download(self, cloud, script, body):
        request = json.loads(body or b"{}")
        self._serve_download(cloud, script, str(request.get("DistributedMark")))

    def storage_download(self, cloud, script, body):
        mark = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path.rsplit("/", 1)[-1])
        self._serve_download(cloud, script, mark)

    def _serve_download(self, cloud, script, mark):
        data = cloud.load("dl-" + mark)
        mode = script.get("download", "file")
        if data is None or mode == "error":
            return self._send(200, {"code": 404, "msg": "no such firmware"})
        if mode == "server-error":
            # An error status whose page is labelled as a file.
            return self._send(500, data, OCTET)
        if mode == "unsized":
            # No length announced: the file ends where the connection does.
            self.send_response(200)
            self.send_header("Content-Type", OCTET)
            self.send_header("Connection", "close")
            self.end_headers()
            for i in range(0, len(data), 16384):
                self.wfile.write(data[i:i + 16384])
                self.wfile.flush()
            self.close_connection = True
            self.connection.unwrap()  # a clean TLS close: the end of the file, not a broken transfer
            return
        if mode == "truncate":
            # Announces the whole file, sends half of it and hangs up.
            self.send_response(200)
            self.send_header("Content-Type", OCTET)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        # Sent in pieces so that the progress is seen at each step.
        self.send_response(200)
        self.send_header("Content-Type", OCTET)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = max(1, len(data) // 20)
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            time.sleep(0.01)

    def select_version(self, cloud, script, body):
        request = json.loads(body or b"{}")
        self._send(200, {"code": 0, "data": {"image_id": request.get("image_id"),
                                             "hw_version": request.get("hw_version"), "version": "1.2.3"}})

    def select_all(self, cloud, script, body):
        request = json.loads(body or b"{}")
        self._send(200, {"code": 0, "data": [{"image_id": request.get("image_id"), "version": v}
                                             for v in ("1.0.0", "1.2.3")]})


def parse_multipart(content_type, body):
    boundary = None
    for part in content_type.split(";"):
        part = part.strip()
        if part.startswith("boundary="):
            boundary = part[len("boundary="):].strip('"')
    fields = {}
    if not boundary:
        return fields
    for chunk in body.split(b"--" + boundary.encode()):
        head, _, value = chunk.partition(b"\r\n\r\n")
        name = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-disposition"):
                for item in line.split(b";"):
                    item = item.strip()
                    if item.startswith(b"name="):
                        name = item[5:].strip(b'"').decode()
        if name is not None:
            fields[name] = value[:-2].decode() if value.endswith(b"\r\n") else value.decode()
    return fields


ROUTES = [
    ("/QzkGateway/Login", Handler.old_login),
    ("/iot-link/deviceAuth/authByDeviceMac", Handler.new_login),
    ("/velmora/gateway/folder/findAll", Handler.folder_find_all),
    ("/velmora/gateway/folder/add", Handler.folder_add),
    ("/velmora/gateway/file/findAll", Handler.file_find_all),
    ("/velmora/gateway/file/add", Handler.file_add),
    ("/velmora/gateway/file/downOne", Handler.file_down_one),
    ("/old/backup/upload", Handler.old_upload),
    ("/old/backup/list", Handler.old_list),
    ("/old/backup/download", Handler.old_download),
    ("/FirmwareMana/DownloadPlatformUploadFirmware", Handler.firmware_download),
    ("/fileStorage/select/version", Handler.select_version),
    ("/fileStorage/select/all", Handler.select_all),
]


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, context, cloud):
        self.context = context
        self.cloud = cloud
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(30)
        return self.context.wrap_socket(sock, server_side=True), addr

    def handle_error(self, request, client_address):
        pass  # a client that refuses our certificate hangs up mid-handshake: expected here


def silent_listener(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    return listener


def serve_silent(listener, stop):
    held = []
    while not stop.is_set():
        listener.settimeout(0.5)
        try:
            conn, _ = listener.accept()
            held.append(conn)  # never read, never answered
        except socket.timeout:
            continue


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    cloud = Cloud(args.dir)
    os.makedirs(os.path.join(args.dir, "files"), exist_ok=True)
    stop = threading.Event()
    threads = []
    for spec in args.listen:
        port, kind = spec.split(":")
        port = int(port)
        if kind == "silent":
            t = threading.Thread(target=serve_silent, args=(silent_listener(port), stop), daemon=True)
        else:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(args.dir, kind + ".pem"), os.path.join(args.dir, kind + ".key"))
            server = TlsServer(port, ctx, cloud)
            t = threading.Thread(target=server.serve_forever, daemon=True)
        t.start()
        threads.append(t)
    with open(os.path.join(args.dir, "ready"), "w") as f:
        f.write("ready\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
