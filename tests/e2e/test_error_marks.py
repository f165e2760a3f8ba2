"""A record line that lacks a field, seen through two starts: the first start marks it, the second turns the mark
into the comment block with the caret under the place of the missing field (the line's end), byte for byte. The
protected bind file is not rewritten that way: its marked line stays marked, with an offset inside the line. A table
whose short lines load anyway (special binds) leaves them as they are."""
import json
import os

from test_scenes import BIND_LINE, LOGIC_LINE

DAT = "/home/qdu/qzkDat/"
GOLDEN = json.load(open(os.path.join(os.path.dirname(__file__), "golden", "start.json")))["files"]


def golden_line(name):
    return GOLDEN[DAT + name]["text"].splitlines(True)[0]


def drop_last_field(line):
    body = line.rstrip("\n")
    return body[:body.rfind(",")] + "\n"


CASES = [
    # file, a line missing its last field
    ("ZbGwGrouplistFile.dat",  # declares three members and holds two
     '        0x00 , 0x0007 , "Bad" , 0x03 , 00:12:4B:00:1C:2D:3E:4F , 0x01 , 00:12:4B:00:1C:2D:3E:40 , 0x02\n'),
    ("ZbGwScenelistFile.dat", drop_last_field('        0x00 , 0x0005 , "Old" , 0x0000 , 0x0004 \n')),
    ("ZbGwLogiclistFile.dat", drop_last_field(LOGIC_LINE)),
    ("ZbGwQzkButtonBindFile.dat",
     drop_last_field('        0x00 , "Key" , 08:07:06:05:04:03:02:01 , 0x01 , 0x01 , 0x0001 , 0x01 , 0x0006 , 0x01 , '
                     '0x01 , 0x01 , 0xfffffffe , 0x03 \n')),
    ("ZbGwSecurityZoneInfoFile.dat", drop_last_field(golden_line("ZbGwSecurityZoneInfoFile.dat").replace(
        "0x0001", "0x0009", 1))),
    ("ZbGwSecurityModeInfoFile.dat", drop_last_field(golden_line("ZbGwSecurityModeInfoFile.dat").replace(
        "0x0001", "0x0009", 1))),
    ("doorlockUserInfoFile.dat", '        0x02 , 0x0005 , "Ann" , 0x01\n'),
    ("ZbGwSecurityUserInfoFile.dat", drop_last_field('      0x01 , 0x03 , "4711" , "tip" \n')),
]
PROTECTED = [
    ("ZbGwBindlistFile.dat", drop_last_field(BIND_LINE)),
]
# Tables whose lines are never refused: a short line loads with the missing fields empty and stays unmarked.
NEVER_REFUSED = [
    ("SpecicalBindFile.dat", '1 , "Panel" , "onoff" , 08:07:06:05:04:03:02:01 , 0x01 ,  0x0006 , 0x02, "sid-a" ,\n'),
]


def marked(line):
    # The mark stands at the line feed: one place past the last character, where the field should have been.
    return "?3,%3d," % (len(line) - 1) + line[7:]


def block(line):
    m = marked(line)
    return "@-------\n@" + m[1:] + "@ERROR:" + " " * (len(line) - 1 - 7) + "^ SDB_TXT_PARSER_RESULT_FIELD_MISSING\n@\n"


def test_a_line_missing_its_last_field_becomes_the_comment_block_at_the_next_start(start_daemon, root):
    for name, line in CASES + PROTECTED + NEVER_REFUSED:
        root.write(DAT + name, line)
    first = start_daemon("-o", "1")
    first.wait_ready()
    first.stop()
    after_first = {name: root.read(DAT + name, "") for name, _ in CASES + PROTECTED}
    assert [(n, after_first[n][:12]) for n, line in CASES + PROTECTED if marked(line) not in after_first[n]] == []
    second = start_daemon("-o", "1")
    second.wait_ready()
    second.stop()
    for name, line in CASES:
        text = root.read(DAT + name, "")
        assert block(line) in text, (name, text)
        assert "BAD_ERROR_DESCRIPTION_HEADER" not in text, name
    for name, line in PROTECTED:
        assert marked(line) in root.read(DAT + name, ""), name
    for name, line in NEVER_REFUSED:
        assert root.read(DAT + name, "") == line, name
