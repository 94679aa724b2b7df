"""What the scripts' fake controllers write: the kernel's text of a key bitmap and the records of an event node."""
import struct
import time

EV_SYN, EV_KEY = 0, 1
FIRST_BUTTON = 0x120  # button 0 of a joystick, as the kernel numbers it


def key_bitmap(codes):
    """The kernel's text of a key bitmap: 64-bit hex words, most significant first."""
    words = {}
    for code in codes:
        words[code // 64] = words.get(code // 64, 0) | (1 << (code % 64))
    return " ".join("%x" % words.get(i, 0) for i in range(max(words), -1, -1)) + "\n"


def key_change(code, held, when=None):
    """A key pressed or released and the report that ends it, stamped now unless given a time (seconds)."""
    now = time.time() if when is None else when
    sec, usec = int(now), int((now % 1) * 1e6)
    record = struct.pack("<qqHHi", sec, usec, EV_KEY, code, 1 if held else 0)
    return record + struct.pack("<qqHHi", sec, usec, EV_SYN, 0, 0)
