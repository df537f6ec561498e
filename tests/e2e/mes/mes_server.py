#!/usr/bin/python3
"""MES server for the tests: serves the five MES requests on 127.0.0.1.

Every request's signature is checked with the tool's public key; every answer is signed with
the server's own private key. The sign string is computed here independently of the tool, by
the same rules: members sorted by key bytes, "key=value" joined with "&", nested objects and
arrays flattened, numbers as 32-bit integers, members named exactly "sign" left out, cut at
2047 bytes.

Usage:
  mes_server.py --tool-pubkey PEM --server-key PEM --log FILE
                [--mode PATH=MODE ...] [--token T] [--order-id ID] [--retobj JSON]

Prints "port N" on the first line of standard output once it listens (port chosen by the
system). Each request is appended to the log as one JSON line: path, contentType, body,
signString (what the server computed), verified (signature check of the request).

Modes (per request name, default "ok"):
  ok           answer respCode 0, the request's customerId, the request's result keys, signed
  error        respCode 7 with respMsg "order closed"
  error-nomsg  respCode 7 without respMsg
  foreign      customerId "OTHER"
  badsign      a signature made over different text
  nosign       no "sign" member
  capsign      the signature in a member named "Sign"
  noresult     no result member ("token", "mesOrderId")
  notjson      an HTML text instead of JSON
  huge         a signed answer of about 300000 bytes
  silent       read the request and never answer
  slow:MS      wait MS milliseconds, then answer as "ok"
A path "/raw/N" answers N bytes of "x" (for answer-buffer limits).
A POST to "/control" with {"modes": {"NAME": "MODE", ...}, "retobj": ... or null} replaces the
modes and the getData result and empties the log; it is not logged itself.
"""

import argparse
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

SIGN_LIMIT = 2047
MAX_ITEMS = 600
INT_MAX = 2**31 - 1
INT_MIN = -2**31
PREFIX = "/platform/mes/"
REQUESTS = ("getToken", "checkData", "posData", "getData", "uploadPCBA")


class Members(list):
    """A JSON object as its (key, value) pairs, in order, duplicates kept."""


def parse_json(text):
    return json.loads(text, object_pairs_hook=Members)


def integer_text(number):
    if number >= INT_MAX:
        return str(INT_MAX)
    if number <= INT_MIN:
        return str(INT_MIN)
    return str(int(number))


def value_bytes(value):
    if value is None or isinstance(value, bool):
        return b""
    if isinstance(value, (int, float)):
        return integer_text(value).encode()
    if isinstance(value, str):
        return value.encode()
    if isinstance(value, (list, dict)):
        return sign_string(value)
    return b""


def sign_string(container):
    if isinstance(container, dict):
        container = Members(container.items())
    if isinstance(container, Members):
        entries = [(k, v) for k, v in container if k != "sign"]
        keys = [k.encode() for k, _ in entries]
        if len(set(keys)) != len(keys):
            raise ValueError("duplicate key")
        entries.sort(key=lambda e: e[0].encode())
    else:
        entries = [(None, v) for v in container]
    if len(entries) > MAX_ITEMS:
        raise ValueError("too many items")
    out = b""
    for key, value in entries:
        if key is not None:
            if out:
                out += b"&"
            out += key.encode() + b"="
        out += value_bytes(value)
    return out


class Server:
    def __init__(self, args):
        with open(args.tool_pubkey, "rb") as f:
            self.tool_key = serialization.load_pem_public_key(f.read())
        with open(args.server_key, "rb") as f:
            self.server_key = serialization.load_pem_private_key(f.read(), password=None)
        self.log_path = args.log
        self.lock = threading.Lock()
        self.modes = dict(m.split("=", 1) for m in args.mode)
        self.token = args.token
        self.order_id = args.order_id
        self.retobj = json.loads(args.retobj) if args.retobj else None

    def sign(self, text):
        signature = self.server_key.sign(text[:SIGN_LIMIT], padding.PKCS1v15(), hashes.SHA256())
        return base64.b64encode(signature).decode()

    def verify(self, request):
        try:
            signature = base64.b64decode([v for k, v in request if k == "sign"][0])
            self.tool_key.verify(signature, sign_string(request)[:SIGN_LIMIT],
                                 padding.PKCS1v15(), hashes.SHA256())
            return True
        except (InvalidSignature, IndexError, ValueError, TypeError):
            return False

    def configure(self, settings):
        with self.lock:
            self.modes = dict(settings.get("modes", {}))
            self.retobj = settings.get("retobj")
            open(self.log_path, "w").close()

    def record(self, entry):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def result_members(self, name, request):
        if name == "getToken":
            return {"token": self.token}
        if name == "checkData":
            return {"mesOrderId": self.order_id}
        if name == "getData":
            if self.retobj is not None:
                return {"retObj": self.retobj}
            sn = ""
            for k, v in request:
                if k == "data" and v and isinstance(v[0], Members):
                    sn = dict(v[0]).get("sn", "")
            return {"retObj": {"FSN": sn, "respCode": "0", "Fmodel": "A"}}
        return {}

    def answer(self, name, mode, request, verified):
        customer = dict(request).get("customerId", "")
        if not verified:
            answer = {"respCode": 99, "respMsg": "sign check failed", "customerId": customer}
        elif mode in ("error", "error-nomsg"):
            answer = {"respCode": 7, "customerId": customer}
            if mode == "error":
                answer["respMsg"] = "order closed"
        else:
            answer = {"respCode": 0, "respMsg": "success",
                      "customerId": "OTHER" if mode == "foreign" else customer}
            answer.update(self.result_members(name, request))
            if mode == "noresult":
                answer.pop("token", None)
                answer.pop("mesOrderId", None)
            if mode == "huge":
                answer["pad"] = "x" * 300000
        text = sign_string(answer)
        if mode == "badsign":
            text += b"tampered"
        if mode == "capsign":
            answer["Sign"] = self.sign(text)
        elif mode != "nosign":
            answer["sign"] = self.sign(text)
        return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # answers "Expect: 100-continue" at once

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        server = self.server.mes
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/control":
            server.configure(json.loads(body))
            self.send_body(b"{}")
            return
        name = self.path[len(PREFIX):] if self.path.startswith(PREFIX) else ""
        entry = {"path": self.path, "contentType": self.headers.get("Content-Type"),
                 "body": body.decode("utf-8", "replace")}
        if self.path.startswith("/raw/"):
            server.record(entry)
            self.send_body(b"x" * int(self.path[5:]), "text/plain")
            return
        try:
            request = parse_json(body.decode())
            entry["signString"] = sign_string(request)[:SIGN_LIMIT].decode("utf-8", "replace")
            verified = server.verify(request)
        except ValueError:
            request, verified = Members(), False
        entry["verified"] = verified
        server.record(entry)
        if name not in REQUESTS:
            self.send_error(404)
            return
        with server.lock:
            mode = server.modes.get(name, "ok")
        if mode == "silent":
            threading.Event().wait(120)
            return
        if mode.startswith("slow:"):
            time.sleep(int(mode[5:]) / 1000.0)
        if mode == "notjson":
            self.send_body(b"<html>busy</html>", "text/html")
            return
        self.send_body(server.answer(name, mode, request, verified))


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that drop oversized answers are expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool-pubkey", required=True)
    parser.add_argument("--server-key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", action="append", default=[])
    parser.add_argument("--token", default="T01")
    parser.add_argument("--order-id", default="MO-0001")
    parser.add_argument("--retobj")
    args = parser.parse_args()
    httpd = QuietServer(("127.0.0.1", 0), Handler)
    httpd.mes = Server(args)
    print("port %d" % httpd.server_address[1], flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
