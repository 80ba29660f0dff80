"""Block-level access to VIF files in pure Python: list the blocks of a file,
check that every block's data can be read, and join the blocks of several
files into one, copying header and binary sections byte for byte.

Pixel values are never converted here; a block's stored bytes (compressed or
not) are moved as they are, so a joined file holds exactly the data of its
parts. Only the header values that number blocks within a file (`HeaderID`,
and `VIF_DataBlocks` of a general block) are rewritten, in place, keeping
the header's length.
"""
import gzip
import io
import os
import re
import zlib

BOUNDARY = 512
HEADER_END = b"\r\n}\n"

#: Bytes per value of the VIF data types, by every name a header may use.
TYPE_SIZES = {}
for _size, _names in ((1, "UnsignedByte Unsigned8 SignedByte Signed8"),
                      (2, "UnsignedShort Unsigned16 SignedShort Signed16"),
                      (4, "UnsignedInteger Unsigned32 UnsignedLong SignedInteger Signed32 SignedLong "
                          "FloatValue FloatIEEE32 Float"),
                      (8, "Unsigned64 Signed64 DoubleValue FloatIEEE64 Double")):
    for _name in _names.split():
        TYPE_SIZES[_name.lower()] = _size

_ESCAPES = {":": ";", ")": "}", "(": "{", "s": " ", "t": "\t", "f": "\f", "v": "\v",
            "n": "\n", "r": "\r", "l": "\n"}
_SYMBOL = re.compile(rb"([^\s;=}][^\r\n;=}]*?)[ \t]*=[ \t]*([^;]*?)[ \t\r\n]*;")


class VifError(Exception):
    """A file that is not a readable VIF file, with the reason."""


def normal_key(key):
    """Keys compare without case and without invisible characters."""
    return "".join(c for c in key if c.isprintable() and not c.isspace()).lower()


def decode_value(raw):
    """Value text as stored -> string (quotes and escapes removed)."""
    text = raw.lstrip()
    if text.startswith('"'):
        text = text[1:]
    out, i, last_plain = [], 0, 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in "\r\n":
                i += 3 if text[i + 1:i + 3] == "\r\n" else 2
                continue
            out.append(_ESCAPES.get(nxt, nxt))
            i += 2
            last_plain = len(out)
            continue
        if c not in "\r\n":
            out.append(c)
            if not c.isspace():
                last_plain = len(out)
        i += 1
    value = "".join(out[:max(last_plain, 0)]) if out else ""
    return value[:-1] if value.endswith('"') else value


class Block:
    """One block of a file: where its header and binary sections lie, and its keys."""

    def __init__(self, offset, header, binary_len):
        self.offset = offset
        self.header = header  # raw header bytes, "{" to the end marker
        self.binary_len = binary_len
        self.keys = {}
        for m in _SYMBOL.finditer(header.rstrip(b" \r\n}")):  # padding left out
            key = m.group(1).decode("latin-1").strip()
            if key.startswith("#") or not key:
                continue
            self.keys[normal_key(key)] = decode_value(m.group(2).decode("latin-1"))
        block_id = self.get("VIF_DataBlockID")
        if block_id is None and self.get("Image") is not None:
            block_id = self.get("Image") + ".Image.Psd"
        if block_id is None and self.get("VIF_DataFormatVersion") is not None:
            block_id = "All.General"
        if block_id is None:
            raise VifError(f"block at byte {offset} has no block ID")
        key, _, chain = block_id.partition(".")
        self.general = chain == "General"
        self.image = None if self.general else int(key)
        self.memory = 0 if self.general else _memory_of_chain(chain)

    def get(self, key, default=None):
        return self.keys.get(normal_key(key), default)

    @property
    def data_offset(self):
        return self.offset + len(self.header)

    @property
    def end(self):
        return self.data_offset + self.binary_len

    def data_size(self):
        """Bytes of the uncompressed array the header describes."""
        size = TYPE_SIZES.get(self.get("DataType", "FloatValue").lower())
        if size is None:
            raise VifError(f"image {self.image}: unknown data type {self.get('DataType')}")
        n = 1
        for i in range(1, 100):
            dim = self.get(f"Dim_{i}")
            if dim is None:
                break
            n *= int(dim)
        return n * size if i > 1 else 0


def _memory_of_chain(chain):
    parts = chain.split(".")
    if parts[0] != "Image" or len(parts) not in (2, 3) or parts[1] not in ("Psd", "Error"):
        raise VifError(f"unknown chain {chain}")
    n = int(parts[2]) if len(parts) == 3 else 1
    return n if parts[1] == "Psd" else -n


def compression_of_name(path):
    """'gzip', 'z' or None after a file name's extension, as the program decides it."""
    name = os.path.basename(os.fspath(path))
    ext = name.rpartition(".")[2] if "." in name else ""
    return {"Z": "z", "gz": "gzip"}.get(ext)


class VifFile:
    """An open VIF file (a whole-file compressed one inflated into memory)."""

    def __init__(self, path):
        self.path = os.fspath(path)
        method = compression_of_name(self.path)
        try:
            if method is None:
                self.stream = open(self.path, "rb")
            else:
                with open(self.path, "rb") as raw:
                    packed = raw.read()
                try:
                    data = gzip.decompress(packed) if method == "gzip" else zlib.decompress(packed)
                except (OSError, EOFError, zlib.error) as e:
                    raise VifError(f"{self.path}: cannot inflate: {e}") from None
                self.stream = io.BytesIO(data)
        except OSError as e:
            raise VifError(f"{self.path}: {e.strerror}") from None
        self.stream.seek(0, os.SEEK_END)
        self.size = self.stream.tell()
        self.blocks = self._scan()

    def close(self):
        self.stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_at(self, offset, length):
        self.stream.seek(offset)
        return self.stream.read(length)

    def _scan(self):
        blocks, offset, boundary = [], 0, BOUNDARY
        while offset < self.size:
            start = self._read_at(offset, 2)
            lead = 2 if start == b"\r\n" else 1 if start[:1] in (b"\n", b"\r") else 0
            if self._read_at(offset + lead, 1) != b"{":
                if not self._read_at(offset, BOUNDARY).strip(b" \0"):
                    break  # filler after the last block
                raise VifError(f"{self.path}: no header at byte {offset}")
            header = None
            k = 1
            while offset + k * boundary <= self.size:
                if self._read_at(offset + k * boundary - 4, 4) == HEADER_END:
                    header = self._read_at(offset, k * boundary)
                    break
                k += 1
            if header is None:
                raise VifError(f"{self.path}: header at byte {offset} has no end")
            block = Block(offset, header, 0)
            if block.general:
                boundary = int(block.get("VIF_BlockBoundary", BOUNDARY))
            else:
                size = block.get("VIF_BinarySize", block.get("Size"))
                block.binary_len = int(size) if size is not None else block.data_size()
            if block.end > self.size:
                raise VifError(f"{self.path}: image {block.image} is cut short "
                               f"({self.size - block.data_offset} of {block.binary_len} bytes)")
            blocks.append(block)
            offset = block.end
        return blocks

    def data_blocks(self):
        return [b for b in self.blocks if not b.general]

    def verify(self, block):
        """Raises VifError unless the block's whole array can be read."""
        need = block.data_size()
        method = block.get("Compression", "None").lower()
        if block.get("VIF_BinaryFileName") is not None:
            return  # external data: its file is checked when it is read
        if method in ("none", ""):
            if need > block.binary_len:
                raise VifError(f"{self.path}: image {block.image} holds {block.binary_len} of {need} bytes")
            return
        wbits = 31 if method.startswith("gzip") else 15
        inflater = zlib.decompressobj(wbits)
        try:
            got = len(inflater.decompress(self._read_at(block.data_offset, block.binary_len)))
        except zlib.error as e:
            raise VifError(f"{self.path}: image {block.image}: {e}") from None
        if not inflater.eof or got != need:
            raise VifError(f"{self.path}: image {block.image} inflates to {got} of {need} bytes")

    def copy_block(self, block, out):
        """Writes the block's binary section to the stream out."""
        self.stream.seek(block.data_offset)
        left = block.binary_len
        while left:
            piece = self.stream.read(min(left, 1 << 20))
            if not piece:
                raise VifError(f"{self.path}: image {block.image} is cut short")
            out.write(piece)
            left -= len(piece)


def check_images(path, expected):
    """Problems of a file that should hold the images `expected` (memory 1):
    an empty list when every one of them is present and every block reads."""
    try:
        with VifFile(path) as f:
            present = set()
            for block in f.data_blocks():
                f.verify(block)
                if block.memory == 1:
                    present.add(block.image)
    except VifError as e:
        return [str(e)]
    except (ValueError, OSError) as e:
        return [f"{path}: {e}"]
    missing = [n for n in expected if n not in present]
    return [f"{path}: image {n} missing" for n in missing[:5]] + (
        [f"{path}: {len(missing) - 5} more images missing"] if len(missing) > 5 else [])


def image_numbers(path, memory=1):
    """Image numbers of one memory of a file, in file order."""
    with VifFile(path) as f:
        return [b.image for b in f.data_blocks() if b.memory == memory]


def set_value(header, key, value):
    """The header with key's value replaced, the padding taking up the
    difference so that the length stays; None when the key is absent or
    the padding has no room."""
    m = re.search(rb"(^|\n)(" + re.escape(key.encode()) + rb" = )([^;]*?)( ;\r\n)", header)
    if not m:
        return None
    new = value.encode()
    old = m.group(3)
    changed = header[:m.start(3)] + new + header[m.end(3):]
    grow = len(new) - len(old)
    body = changed[:-len(HEADER_END)]
    if grow > 0:
        if not body.endswith(b" " * grow):
            return None
        body = body[:-grow]
    else:
        body += b" " * -grow
    return body + HEADER_END


def join(parts, out_path):
    """Writes the data blocks of the files `parts`, in order, into out_path:
    the general block of the first part (if it has one) heads the file;
    headers and binary sections are copied unchanged except for the block
    sequence numbers. Writes a temporary file beside out_path and renames it
    at the end, so out_path is never left half written."""
    out_path = os.fspath(out_path)
    method = compression_of_name(out_path)
    tmp = os.path.join(os.path.dirname(os.path.abspath(out_path)),
                       "." + os.path.basename(out_path) + ".joining")
    try:
        with open(tmp, "wb") as out:
            general, sequence, count = None, 0, 0
            for index, part in enumerate(parts):
                with VifFile(part) as f:
                    for block in f.blocks:
                        if block.general:
                            if index == 0 and sequence == 0:
                                sequence += 1
                                general = (out.tell(), _numbered(block.header, sequence))
                                out.write(general[1])
                            continue
                        sequence += 1
                        count += 1
                        f.verify(block)
                        out.write(_numbered(block.header, sequence))
                        f.copy_block(block, out)
            if general is not None:
                fixed = set_value(general[1], "VIF_DataBlocks", str(count).ljust(12))
                if fixed is not None:
                    out.seek(general[0])
                    out.write(fixed)
        if method is not None:
            with open(tmp, "rb") as raw:
                data = raw.read()
            with open(tmp, "wb") as packed:
                packed.write(gzip.compress(data) if method == "gzip" else zlib.compress(data))
        os.replace(tmp, out_path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    return count


def _numbered(header, sequence):
    value = "EH:%6d:%6d:%6d".replace("%6d", "{:6d}").format(sequence, 0, 0).replace(" ", "0")
    fixed = set_value(header, "HeaderID", value)
    return header if fixed is None else fixed
