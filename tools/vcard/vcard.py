#!/usr/bin/python3
"""A virtual authorisation card for the vsmartcard-vpcd reader driver.

vpcd (loaded by pcscd) listens on a TCP port per reader slot; this program is the card side:
it connects to that port, which pcscd sees as a card inserted, and answers vpcd's messages
(2-byte big-endian length, then either a 1-byte control code or a command APDU).

The card is described by a JSON file (see describe_card in the tests, or README.md beside this
file). Commands on standard input: "insert", "remove", "quit". Lines on standard output:
"inserted", "removed" when the state changes. With --log, every command APDU is recorded as
hex, except the data of PIN commands, which are recorded as their header only.
"""
import argparse
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys
import threading
import time

CTRL_OFF, CTRL_ON, CTRL_RESET, CTRL_ATR = 0, 1, 2, 4
SW_OK = b"\x90\x00"
AID_V1 = b"ZEENNA-EGOE"
AID_V2 = b"UXUTBD-CF-ZNHW"


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def sw(value):
    return struct.pack(">H", value)


def tlv(tag, value):
    return struct.pack(">HB", tag, len(value)) + value


class Card:
    def __init__(self, config, log):
        self.config = config
        self.log = log
        self.kind = config.get("kind", "v1")
        self.key = bytes.fromhex(config.get("key", "00" * 32))
        self.faults = config.get("faults", {})
        self.v1 = config.get("v1", {})
        self.v2 = config.get("v2", {})
        self.tries = int(self.v2.get("tries", 3))
        self.pin = self.pack_pin(self.v2.get("pin", "1234"))
        self.reset()

    @staticmethod
    def pack_pin(digits):
        return bytes.fromhex(digits.ljust(16, "F"))

    def reset(self):
        self.selected_app = None
        self.selected_file = None
        self.pin_ok = False
        self.card_rand = b""
        self.pending = b""
        self.write_stream = b""
        self.write_offset = 0
        self.maint_apdu = b""
        self.maint_stream = b""
        self.maint_offset = 0

    def atr(self):
        return bytes.fromhex(self.config.get("atr", "3B80800101"))

    def record(self, apdu):
        if self.log is None:
            return
        if len(apdu) >= 2 and apdu[1] == 0x13:
            text = apdu[:5].hex().upper() + " <pin data withheld>"
        else:
            text = apdu.hex().upper()
        self.log.write(text + "\n")
        self.log.flush()

    # Answers of data-returning commands go through the 61 xx / 6C xx behaviour the card
    # description asks for.
    def data_answer(self, apdu, data):
        mode = self.faults.get("status_mode", "")
        le = apdu[4] if len(apdu) == 5 else None
        if mode == "6C" and le is not None and (le or 256) != len(data):
            return sw(0x6C00 | len(data))
        if mode == "61" and data:
            self.pending = data
            return sw(0x6100 | (len(data) & 0xFF))
        return data + SW_OK

    def handle(self, apdu):
        self.record(apdu)
        if len(apdu) < 4:
            return sw(0x6700)
        if self.kind == "chip":
            return self.handle_chip(apdu)
        cla, ins, p1, p2 = apdu[0], apdu[1], apdu[2], apdu[3]
        body = apdu[5:5 + apdu[4]] if len(apdu) > 5 else b""
        if ins == 0xC0 and cla == 0x00:
            data, self.pending = self.pending, b""
            return data + SW_OK if data else sw(0x6985)
        if ins == 0xA4 and p1 == 0x04:
            return self.select_application(body)
        if self.selected_app == "v1":
            return self.handle_v1(apdu, cla, ins, p1, p2, body)
        if self.selected_app == "v2":
            return self.handle_v2(apdu, cla, ins, p1, p2, body)
        return sw(0x6D00)

    def select_application(self, aid):
        self.reset()
        if aid == AID_V1 and self.kind == "v1":
            self.selected_app = "v1"
            return SW_OK
        if aid == AID_V2 and self.kind == "v2":
            self.selected_app = "v2"
            return tlv(0x7F06, bytes([self.tries])) + SW_OK
        return sw(0x6A82)

    # A secure chip being written ("kind": "chip"): every command succeeds, except the one the
    # description names in faults.refuse_apdu (hex), which answers 6A 80.
    def handle_chip(self, apdu):
        refused = self.faults.get("refuse_apdu")
        if refused and apdu.hex().upper() == refused.upper():
            return sw(0x6A80)
        return SW_OK

    # First generation ---------------------------------------------------------------------
    def handle_v1(self, apdu, cla, ins, p1, p2, body):
        files = self.v1.get("files", {})
        if ins == 0xA4:
            name = body.hex().upper()
            if name not in files:
                return sw(0x6A82)
            self.selected_file = name
            return SW_OK
        if ins == 0xB0:
            if self.selected_file is None:
                return sw(0x6986)
            return self.data_answer(apdu, bytes.fromhex(files[self.selected_file]))
        if ins == 0x81:
            if not self.v1.get("online", False):
                return sw(0x6D00)
            if self.v1.get("locked", False):
                return sw(0x6802)
            self.card_rand = os.urandom(8)
            return self.data_answer(apdu, self.card_rand + mac(self.key, b"V1C", self.card_rand)[:8])
        if ins == 0x83:
            host_rand, host_code, resp = body[:8], body[8:16], body[16:17]
            expected = mac(self.key, b"V1H", host_rand, self.card_rand)[:8]
            if self.card_rand and hmac.compare_digest(host_code, expected) and resp in (b"\x00", b"\x01"):
                return SW_OK
            return sw(0x6300)
        if ins == 0xF0:
            return self.card_write(apdu, p2, body)
        if ins == 0xF9:
            return self.maintenance(apdu, p1, body)
        return sw(0x6D00)

    # The maintenance command's right: PED unlock byte 4 bit 5, password clear bit 4, CAPK clear
    # bit 3 of file 0003; the file-system format has no first-generation right bit.
    MAINTENANCE_RIGHT_BITS = {1: 0x20, 2: 0x10, 3: 0x08}

    def maintenance(self, apdu, index, body):
        """80 F9: the issuer's 16 bytes, the index and the command data make the terminal's
        block, answered in pieces of maint_chunk bytes; the same command again continues it."""
        status = int(self.v1.get("maint_status", "9000"), 16)
        if status != 0x9000:
            return sw(status)
        if apdu == self.maint_apdu and self.maint_offset > 0:
            data = self.maint_stream[self.maint_offset:self.maint_offset + self.maint_chunk()]
            self.maint_offset += len(data)
            return data + SW_OK
        rights = bytes.fromhex(self.v1.get("files", {}).get("0003", "00" * 6))
        bit = self.MAINTENANCE_RIGHT_BITS.get(index)
        if index not in (1, 2, 3, 4) or (bit is not None and not rights[4] & bit):
            return sw(0x6986)
        issuer = mac(self.key, b"MNT", body)[:16]
        padding = bytes(int(self.v1.get("maint_padding", 0)))
        self.maint_apdu = bytes(apdu)
        self.maint_stream = issuer + bytes([index]) + body + padding
        data = self.maint_stream[:self.maint_chunk()]
        self.maint_offset = len(data)
        return data + SW_OK

    def maint_chunk(self):
        return int(self.v1.get("maint_chunk", 251))

    def card_write(self, apdu, k, body):
        status = int(self.v1.get("write_status", "9000"), 16)
        if status != 0x9000:
            return sw(status)
        chunk = int(self.v1.get("write_chunk", 254))
        if k == 0:
            prefix = hashlib.sha256(b"PREFIX" + body).digest()[:26]
            self.write_stream = prefix + body
            self.write_offset = 0
        data = self.write_stream[self.write_offset:self.write_offset + chunk]
        self.write_offset += len(data)
        return data + SW_OK

    # Second generation --------------------------------------------------------------------
    def handle_v2(self, apdu, cla, ins, p1, p2, body):
        if ins == 0x13:
            return self.pin_command(p1, body)
        if not self.pin_ok:
            return sw(0x6982)
        if ins == 0xCA:
            tag = p1 << 8 | p2
            values = {0x7F02: self.v2.get("sn", ""), 0x7F03: self.v2.get("name", "")}
            if tag not in values:
                return sw(0x6A88)
            return self.data_answer(apdu, tlv(tag, values[tag].encode()))
        if ins == 0x11 and len(body) == 32:
            self.card_rand = os.urandom(8)
            checksum = mac(self.key, b"REQ", body, self.card_rand)[:8]
            return checksum + self.card_rand + SW_OK
        if ins == 0x12 and len(body) == 48:
            digest, host_rand, checksum = body[:32], body[32:40], body[40:48]
            if hmac.compare_digest(mac(self.key, b"ANS", digest, host_rand)[:8], checksum):
                return SW_OK
            return sw(0x6988)
        return sw(0x6D00)

    def pin_command(self, p1, body):
        if self.tries <= 0:
            return sw(0x6983)
        if body[:3] != b"\x7F\x05\x08":
            return sw(0x6A80)
        if body[3:11] != self.pin:
            self.tries -= 1
            self.pin_ok = False
            return sw(0x63C0 | self.tries)
        if p1 == 0x01:
            if body[11:14] != b"\x7F\x07\x08":
                return sw(0x6A80)
            self.pin = body[14:22]
        self.tries = 3
        self.pin_ok = True
        return SW_OK


class Slot:
    """One connection to vpcd: inserted while connected."""

    def __init__(self, port, card, out):
        self.port = port
        self.card = card
        self.out = out
        self.sock = None
        self.lock = threading.Lock()

    def insert(self):
        with self.lock:
            if self.sock:
                return
            deadline = time.time() + 10
            while True:
                try:
                    self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                    break
                except OSError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.1)
            self.sock.settimeout(None)
            self.card.reset()
        threading.Thread(target=self.serve, args=(self.sock,), daemon=True).start()
        self.say("inserted")

    def remove(self):
        with self.lock:
            sock, self.sock = self.sock, None
        if sock:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
            self.say("removed")

    def say(self, line):
        self.out.write(line + "\n")
        self.out.flush()

    def serve(self, sock):
        try:
            while True:
                header = self.read_exact(sock, 2)
                if header is None:
                    break
                (length,) = struct.unpack(">H", header)
                message = self.read_exact(sock, length)
                if message is None:
                    break
                answer = self.answer(message)
                if answer is False:
                    self.remove()
                    return
                if answer is not None:
                    sock.sendall(struct.pack(">H", len(answer)) + answer)
        except OSError:
            pass
        if self.sock is sock:
            self.remove()

    def answer(self, message):
        faults = self.card.faults
        if len(message) == 1:
            code = message[0]
            if code == CTRL_ATR:
                return self.card.atr()
            if code in (CTRL_OFF, CTRL_RESET, CTRL_ON):
                self.card.reset()
            return None
        pull_on = faults.get("pull_on_ins")
        if pull_on is not None and len(message) > 1 and message[1] == int(pull_on, 16):
            return False
        if faults.get("mute"):
            # A mute card never answers; the reader gives up on it after its waiting time and
            # reports the card gone (vpcd itself has no time-out).
            time.sleep(faults.get("mute_ms", 1500) / 1000.0)
            return False
        delay = faults.get("delay_ms")
        if delay:
            time.sleep(delay / 1000.0)
        return self.card.handle(message)

    @staticmethod
    def read_exact(sock, n):
        data = b""
        while len(data) < n:
            try:
                chunk = sock.recv(n - len(data))
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True, help="vpcd port of the reader slot")
    parser.add_argument("--card", required=True, help="JSON card description")
    parser.add_argument("--log", help="APDU log file")
    parser.add_argument("--removed", action="store_true", help="start without the card inserted")
    args = parser.parse_args()
    with open(args.card, encoding="utf-8") as f:
        config = json.load(f)
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    slot = Slot(args.port, Card(config, log), sys.stdout)
    if not args.removed:
        slot.insert()
    for line in sys.stdin:
        command = line.strip()
        if command == "insert":
            slot.insert()
        elif command == "remove":
            slot.remove()
        elif command == "quit":
            break
    slot.remove()


if __name__ == "__main__":
    main()
