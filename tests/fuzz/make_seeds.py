#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

The seeds are made here from the formats' descriptions, and the workbooks by xlwt, openpyxl and
xlsxwriter, not by the tool. Inputs that once crashed a target are kept beside them under other
names (crash-*) and are never rewritten. The package seeds are packages the tool built from
samples/ (corpus/package/seed-*), kept as they are.
"""
import datetime
import io
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def crc16(data, crc=0):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(seq, ftype, data):
    """Frame header: A5 01 seq(16) type 00 length(32) dataCRC headerCRC, little-endian."""
    head = struct.pack("<BBHBBIH", 0xA5, 0x01, seq, ftype, 0, len(data), crc16(data))
    return head + struct.pack("<H", crc16(head)) + data


def cstr(text):
    return text.encode() + b"\0"


def frames():
    info = bytes([0xF1, 0]) + cstr("T9") + cstr("SN0001") + cstr("00:11:22:33:44:55") + \
        struct.pack("<I", 7) + cstr("sboot 1.0") + cstr("kernel 2.0") + struct.pack("<I", 1024)
    write("frame", "machineinfo", frame(1, 0x80, info))
    listing = bytes([0xF4, 0]) + bytes([1]) + cstr("app.bin") + struct.pack("<I", 10) + bytes([2]) + cstr("dir")
    write("frame", "listing", frame(2, 0x80, listing))
    config = bytes([0xFB, 0]) + b"sn=SN0001\0model=T9\0tusn=abc def\0"
    write("frame", "config", frame(3, 0x80, config))
    write("frame", "two-frames", frame(4, 0x80, bytes([0xF0, 0, 0x10, 0, 1, 8])) + frame(5, 0x81, b""))
    write("frame", "noise-then-frame", b"\x00\xa5\x13" + frame(6, 0x80, bytes([0xF7, 0]) + struct.pack("<I", 115200)))
    write("frame", "templates", b"a.bcd,b.bcd;c")


def xml():
    write("xmltext", "simple", "CMD\n<REQUEST><CMD>0001</CMD><POS><SN>1</SN></POS><SET/></REQUEST>")
    write("xmltext", "empty-element", "SET\n<SET/><SET>x</SET><A></A>")
    write("xmltext", "nested", "A\n<A><A>in</A></A></A><B>")


def workbooks():
    import openpyxl
    import xlsxwriter
    import xlwt

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("数据")
    rows = [["SN", "型号", "数量", "日期"], ["SN0001", "T9", 3, 1.5], ["SN0002", "中文", -2, True]]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
    sheet.write(3, 3, datetime.date(2024, 5, 1), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
    book.add_sheet("Empty")
    out = io.BytesIO()
    book.save(out)
    write("workbook_xls", "two-sheets.xls", out.getvalue())

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Keys"
    for row in rows:
        sheet.append(row)
    sheet["D4"] = datetime.datetime(2024, 5, 1, 12, 30)
    out = io.BytesIO()
    book.save(out)
    write("workbook_xlsx", "openpyxl.xlsx", out.getvalue())

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("批次")
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
    sheet.write_formula(4, 0, "=C2+C3", None, 1)
    book.close()
    write("workbook_xlsx", "xlsxwriter.xlsx", out.getvalue())

    write("workbook_csv", "plain.csv", "SN,Model,Count\r\nSN0001,T9,3\r\n")
    write("workbook_csv", "quoted.csv", '\ufeffa,"b,c","d ""e"""\n"line\nbreak",2,\n')
    write("workbook_csv", "gb18030.csv", "序号,名称\n1,中文\n".encode("gb18030"))


def texts():
    write("paramfile", "lf", "A=1\nB=x\nH=s\n&.\nA=INT[0,9]\nB=STRING[0,4]\nH=HIDE\n")
    write("paramfile", "crlf-select", "  A = 1 \r\n\r\nB=2\r\n&.\r\nA=SELECT[1=one,2=two]\r\nB=FLOAT\r\n")
    write("paramfile", "gb18030", b"A=\xD6\xD0\xCE\xC4\r\n&.\r\nA=SELECT[\xCA\xC7=\xD6\xD0\xCE\xC4,B=2]\r\n")
    write("paramfile", "bom", "\ufeffA=中文\n&.\nA=STRING[0,4]\nR=READ_ONLY")

    write("bcd", "template", "<barcode><name>Sale</name><template><line>{__title__}</line></template>"
          "<data><param_info><generate_bmp>1</generate_bmp><font_name>Courier New</font_name>"
          "<screen_width>384</screen_width><max_title_height>40</max_title_height>"
          "<max_footer_height>20</max_footer_height><params><p><key>__title__</key><name>Title</name></p>"
          "</params></param_info><param><__mech_id__>M1</__mech_id__><__title__>Shop</__title__></param>"
          "</data></barcode>")
    write("bcd", "gb18030-amp", "<barcode><name>小票</name>&<data><param><a>b</a></param></data></barcode>".encode("gb18030"))

    write("apdufile", "apdus", "00A4040008A000000003000000\n00 B0 00 00 10\r\n\n# end\n00B0")
    write("apdufile", "odd", "00A\n")

    write("authv1answer", "answer", b"noise\x03<RESPONSE><RESP_CODE>00</RESP_CODE></RESPONSE>\x02tail")
    write("authv2answer", "answer", b"0040<RESPONSE><RESP_CODE>00</RESP_CODE></RESPONSE>")
    write("authv2answer", "short", b"0099<RESPONSE>")

    body = "<REQUEST><CMD>0002</CMD><POS><SN>SN1</SN></POS><SET><APPID>1</APPID></SET></REQUEST>".encode()
    stx = b"\x02" + body + b"\x03"
    check = 0
    for b in stx:
        check ^= b
    write("appdata", "request", b"\x05junk" + stx + bytes([check]))
    write("appdata", "two-frames", b"\x01" + stx + bytes([check]) + stx + bytes([check ^ 1]))

    write("pcbaline", "lines", b"handshake:\r\nlanguage:\r\nprod_num:123\r\nqstn:Is it 1:2?\r\nno colon\r\nsuccess:ok\r\n")
    write("pcbaline", "frame-then-lines", frame(1, 0x80, bytes([0xF0, 0, 0x10, 0])) + b"req:x\r\n")
    write("pcbaline", "negative", frame(9, 0x81, b"") + b"fail:bad\r\n")

    write("mesanswer", "token", '{"respCode":0,"respMsg":"ok","customerId":"F1","token":"t","sign":"c2ln"}')
    write("mesanswer", "getdata", '{"respCode":0,"customerId":"F1","retObj":{"Fsn":"1","Fmodel":"T9","n":2,'
          '"sign":"x"},"arr":[1,"a",{"b":null}],"sign":"c2ln"}')
    write("mesanswer", "error", '{"respCode":12,"respMsg":"busy"}')
    write("mesanswer", "duplicate", '{"a":1,"a":2,"respCode":0}')

    write("tamperinput", "answer", "<RESPONSE><POS><SN>SN1</SN><ID_CODE>12345678</ID_CODE></POS>"
          "<SET><UNLOCK_CODE>9876\r\n</UNLOCK_CODE></SET></RESPONSE>")
    write("tamperinput", "base64", "QUJDRA==\r\nRUZH")


def images():
    def boot_image(address, tag, code_size, signature=b"", mpu=b""):
        code = bytearray(code_size)
        if address == 0x400000 and code_size > 264:
            code[260:264] = b"BOOT"
        config = ("%08d" % address).encode() + tag.encode()
        config = config + bytes(32 - len(config))
        return bytes(code) + config + signature + mpu

    write("usbbootimage", "boot", boot_image(0x400000, ":CCORE-SP-BIN-CONF-INFO", 512))
    write("usbbootimage", "kernel-sig1", boot_image(0x500000, "KERNEL", 300, bytes(448) + b"SIG:0001"))
    write("usbbootimage", "boot-sig2-mpu", boot_image(0x400000, "X", 400, bytes(1168) + b"SIG:0002", bytes(4096)))

    def block(number, data):
        return bytes([0xAA, number]) + struct.pack("<I", len(data)) + data

    app = bytes(range(256)) * 2
    info = bytearray(272)
    info[8:12] = struct.pack("<I", len(app))
    write("yc3121image", "image", block(0, bytes(285)) + block(1, bytes(info)) + block(2, app))
    write("yc3121image", "short-app", block(0, bytes(285)) + block(1, bytes(info)) + block(2, app[:10]))


def main():
    frames()
    xml()
    workbooks()
    texts()
    images()
    return 0


if __name__ == "__main__":
    sys.exit(main())
