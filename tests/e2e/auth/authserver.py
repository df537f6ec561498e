#!/usr/bin/python3
"""Test servers for the two authorisation protocols, on 127.0.0.1.

First generation: plain TCP, one message framed by the bytes 03 and 02.
Second generation: TLS (certificate made per run with openssl), "%04d" length prefix.

The behaviour comes from a JSON scenario file that is read again for every connection, so a
test can change it between steps. Card and server share a key (hex, "key"), used as the virtual
card (tools/vcard) uses it. Every connection is recorded as one JSON line in --log; card check
values are never recorded, only whether one was present and whether it matched; "terminal_text"
is whatever the request carries besides COMMAND, TIME_BIAS, CARD and SET. An identity
request ("0000") is answered like the real server: the terminal's POS text, the SET with every
empty element filled (allocated MACs, CID, keys) and a SIG.

Standard output: "v1 PORT" and "v2 PORT" once listening, then "ready".
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def element(name, value):
    return "<%s>%s</%s>" % (name, value, name)


def get(text, name):
    m = re.search("<%s>(.*?)</%s>" % (name, name), text, re.S)
    return m.group(1) if m else ""


def without(text, name):
    return re.sub("<%s>.*?</%s>" % (name, name), "", text, count=1, flags=re.S)


# Application keys ------------------------------------------------------------------------
# "0005" carries the terminal's key request and is answered with the key for the terminal (POS)
# and its PN (SET); "0007" carries the terminal's confirmation and is answered with the SET.
# The SET holds the scenario's "key_pn" as PN, or else TERM_ID: the scenario's "key_term_id" or
# the terminal's own.
KEY_COMMANDS = ("0005", "0007")


def terminal_request(plain):
    """The terminal's part of a key request: its POS element, or everything outside CARD."""
    pos = get(plain, "POS")
    return pos if pos else without(plain, "CARD")


def terminal_text(plain):
    """What a request carries besides COMMAND, TIME_BIAS, CARD and SET: the terminal's text as
    the tool forwarded it."""
    for name in ("COMMAND", "TIME_BIAS", "CARD", "SET"):
        plain = without(plain, name)
    return plain


def key_fields(command, plain):
    if command not in KEY_COMMANDS:
        return {}
    terminal = terminal_request(plain)
    return {"term_type": get(terminal, "TERM_TYPE"), "terminal_sn": get(terminal, "SN"),
            "app_id": get(terminal, "APP_ID")}


def key_answer(key, command, plain, sc):
    if command not in KEY_COMMANDS:
        return ""
    terminal = terminal_request(plain)
    if sc.get("key_pn"):
        set_text = element("PN", sc["key_pn"])
    else:
        set_text = element("TERM_ID", sc.get("key_term_id", get(terminal, "TERM_ID")))
    if command == "0007":
        return element("SET", set_text)
    app_key = mac(key, b"APPKEY", get(terminal, "SN").encode(), get(terminal, "APP_ID").encode())[:16]
    pos = element("APP_ID", get(terminal, "APP_ID")) + element("KEY", app_key.hex().upper())
    return element("POS", pos) + element("SET", set_text)


# What the second-generation server allocates for an empty element of an identity request's
# SET ("0000"); a scenario's "allocate" object replaces these.
ALLOCATED = {"MAC": "02:00:00:00:00:01", "MAC2": "02:00:00:00:00:02", "BMAC": "02:00:00:00:00:03",
             "CID": "4660", "CUP_KEY": "C0FFEE", "UMS_KEY_MASTER": "01", "UMS_KEY_APP": "02",
             "UMS_KEY_AUTH": "03"}


def identity_answer(plain, sc, key):
    """POS as the terminal sent it, SET with the empty elements filled (the addresses and
    values of ALLOCATED, "5A" * 8 for any other), and a signature over both (the terminal
    under test checks only that its random number came back)."""
    pos = get(plain, "POS")
    allocated = dict(ALLOCATED, **sc.get("allocate", {}))
    set_out = re.sub(r"<(\w+)></\1>", lambda m: element(m.group(1), allocated.get(m.group(1), "5A" * 8)),
                     get(plain, "SET"))
    return element("POS", pos) + element("SET", set_out) + element("SIG", mac(key, b"SIG", (pos + set_out).encode()).hex().upper())


class Server:
    def __init__(self, args):
        self.scenario_path = args.scenario
        self.log_path = args.log
        self.lock = threading.Lock()

    def scenario(self):
        with open(self.scenario_path, encoding="utf-8") as f:
            return json.load(f)

    def record(self, entry):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    @staticmethod
    def send(conn, data, sc):
        delay = sc.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        pieces = max(1, int(sc.get("pieces", 1)))
        step = max(1, (len(data) + pieces - 1) // pieces)
        for at in range(0, len(data), step):
            conn.sendall(data[at:at + step])
            if pieces > 1:
                time.sleep(0.2)

    # First generation --------------------------------------------------------------------
    def serve_v1(self, conn):
        sc = self.scenario()
        key = bytes.fromhex(sc["key"])
        data = b""
        conn.settimeout(15)
        while True:
            start = data.find(b"\x03")
            if start >= 0 and data.find(b"\x02", start + 1) >= 0:
                break
            chunk = conn.recv(1024)
            if not chunk:
                return
            data += chunk
        start = data.find(b"\x03")
        text = data[start + 1:data.find(b"\x02", start + 1)].decode()
        card_rand = bytes.fromhex(get(text, "CARD_RAND"))
        auth_ok = hmac.compare_digest(bytes.fromhex(get(text, "CARD_AUTH_CODE")),
                                      mac(key, b"V1C", card_rand)[:8])
        self.record({"gen": 1, "command": get(text, "COMMAND"), "sn": get(text, "CARD_SN"),
                     "auth_ok": auth_ok})
        host_rand = os.urandom(8)
        host_code = mac(key, b"V1H", host_rand, card_rand)[:8]
        status = sc.get("v1_status", "0000" if auth_ok else "0005")
        body = (element("STATUS", status) + element("HOST_RAND", host_rand.hex().upper()) +
                element("HOST_AUTH_CODE", host_code.hex().upper()) +
                element("HOST_AUTH_RESP_CODE", sc.get("v1_resp_code", "00")))
        if sc.get("v1_silent"):
            time.sleep(20)
            return
        message = sc.get("v1_noise", "").encode() + b"\x03" + element("RESPONSE", body).encode() + b"\x02"
        self.send(conn, message, sc)

    # Second generation -------------------------------------------------------------------
    def serve_v2(self, conn):
        sc = self.scenario()
        key = bytes.fromhex(sc["key"])
        conn.settimeout(20)
        data = b""
        while len(data) < 4 or len(data) < int(data[:4]) + 4:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        text = data[4:].decode()
        content = get(text, "REQUEST")
        auth = get(content, "AUTH")
        plain = without(content, "AUTH")
        card_rand = base64.b64decode(get(auth, "CARD_RAND"))
        checksum = base64.b64decode(get(auth, "CHECKSUM"))
        digest = hashlib.sha256(plain.encode()).digest()
        auth_ok = hmac.compare_digest(checksum, mac(key, b"REQ", digest, card_rand)[:8])
        card = get(plain, "CARD")
        check_value = get(card, "CARD_CHECK_VALUE")
        wanted = sc.get("check_value")
        check_ok = wanted is None or check_value == wanted
        command = get(plain, "COMMAND")
        self.record({"gen": 2, "command": command, "sn": get(card, "SN"),
                     "name": get(card, "NAME"), "auth_ok": auth_ok,
                     "time_bias": get(plain, "TIME_BIAS"),
                     "set": get(plain, "SET"),
                     "check_value_present": "<CARD_CHECK_VALUE>" in card,
                     "check_value_ok": check_ok and wanted is not None,
                     "pos": get(plain, "POS"), "terminal_text": terminal_text(plain),
                     **key_fields(command, plain)})
        if not auth_ok:
            body = element("RESP_CODE", "96") + element("RESP_MSG_CN", "校验失败") + \
                element("RESP_MSG_EN", "checksum failed")
        elif not check_ok:
            body = element("RESP_CODE", "66") + element("RESP_MSG_CN", "需要授权码") + \
                element("RESP_MSG_EN", "check value needed")
        elif self.right_missing(command, sc):
            body = element("RESP_CODE", "40") + element("RESP_MSG_CN", "无操作权限") + \
                element("RESP_MSG_EN", "no rights")
        elif sc.get("resp_code", "00") != "00":
            body = element("RESP_CODE", sc["resp_code"]) + \
                element("RESP_MSG_CN", sc.get("resp_msg_cn", "")) + \
                element("RESP_MSG_EN", sc.get("resp_msg_en", ""))
        else:
            fields = sc.get("card", {})
            card_out = "".join(element(k, v) for k, v in fields.items())
            body = element("RESP_CODE", "00") + element("CARD", card_out) + sc.get("answer_extra", "") + \
                self.terminal_answer(command, plain, sc) + key_answer(key, command, plain, sc)
        host_rand = os.urandom(8)
        answer_checksum = mac(key, b"ANS", hashlib.sha256(body.encode()).digest(), host_rand)[:8]
        if sc.get("bad_checksum"):
            answer_checksum = bytes(8)
        response = element("RESPONSE", body + element("AUTH", element(
            "HOST_RAND", base64.b64encode(host_rand).decode()) + element(
            "CHECKSUM", base64.b64encode(answer_checksum).decode())))
        payload = response.encode()
        announced = len(payload) + int(sc.get("length_delta", 0))
        self.send(conn, b"%04d" % announced + payload, sc)
        if sc.get("hold_open"):
            time.sleep(20)

    # Answers for the terminal: maintenance and tamper authorisation ------------------------
    # The right (RIGHTS_SET code) each command needs; checked when the scenario sets check_rights.
    COMMAND_RIGHTS = {"0001": "0100", "0002": "0101", "0003": "0102", "0006": "0104", "0008": "0107"}
    MAINTENANCE = ("0001", "0002", "0003", "0006")

    def right_missing(self, command, sc):
        rights = sc.get("card", {}).get("RIGHTS_SET", "")
        needed = self.COMMAND_RIGHTS.get(command)
        return bool(sc.get("check_rights")) and needed is not None and "|%s|" % needed not in rights

    @staticmethod
    def signature(key, text):
        return mac(key, b"SIG", text.encode()).hex().upper()

    def terminal_answer(self, command, plain, sc):
        """The maintenance commands get the terminal's POS text back with a signature (and
        DOWN_CUP when the scenario asks for the CUP key); the identity write gets its SET with
        the empty elements filled; a tamper request gets the terminal's SN and an unlock code."""
        key = bytes.fromhex(sc["key"])
        pos = get(plain, "POS")
        if command in self.MAINTENANCE:
            cup = element("DOWN_CUP", "Y") if sc.get("down_cup") else ""
            return element("POS", pos) + element("SIG", self.signature(key, pos)) + cup
        if command == "0000":
            return identity_answer(plain, sc, key)
        if command == "0008":
            id_code = get(pos, "ID_CODE")
            if not id_code:
                try:
                    id_code = base64.b64decode(get(pos, "UPLOAD_DATA"), validate=False).decode()[:8]
                except (ValueError, UnicodeDecodeError):
                    id_code = ""
            unlock = sc.get("unlock_code", mac(key, b"UNLOCK", id_code.encode()).hex()[:8].upper())
            return (element("POS", element("SN", sc.get("tamper_sn", "TS0000001")) + element("ID_CODE", id_code)) +
                    element("SET", element("UNLOCK_CODE", unlock)))
        return ""

    def accept_loop(self, listener, handler, context=None):
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn, handler, context), daemon=True).start()

    def handle(self, conn, handler, context):
        try:
            if context is not None:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
            handler(conn)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def make_certificate(directory):
    cert = os.path.join(directory, "server.pem")
    key = os.path.join(directory, "server.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=tdtool test authorisation server",
                        "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert-dir", required=True)
    args = parser.parse_args()
    server = Server(args)
    cert, key = make_certificate(args.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    v1, v2 = listen(), listen()
    threading.Thread(target=server.accept_loop, args=(v1, server.serve_v1), daemon=True).start()
    threading.Thread(target=server.accept_loop, args=(v2, server.serve_v2, context), daemon=True).start()
    print("v1 %d" % v1.getsockname()[1])
    print("v2 %d" % v2.getsockname()[1])
    print("ready", flush=True)
    for _ in sys.stdin:
        pass


if __name__ == "__main__":
    main()
