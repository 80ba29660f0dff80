"""Block-level access to VIF files in pure Python: list the blocks of a file,
check that every block's data can be read, and join the blocks of several
files into one, copying header and binary sections byte for byte.

Pixel values are never converted here; a block's stored bytes (compressed or
not) are moved as they are, so a joined file holds exactly the data of its
parts. Only the header values that number blocks within a file (`HeaderID`,
and `VIF_DataBlocks` of a general block) are rewritten, in place, keeping
the header's length. Whole-file compressed files are inflated into and
deflated from temporary files piece by piece, so the memory used does not
grow with the size of a file.
"""
import collections
import os
import re
import tempfile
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


PIECE = 1 << 20  # bytes moved at a time


def _window_bits(method):
    """zlib's window bits for a whole-file method: gzip framing or zlib framing."""
    return 31 if method == "gzip" else 15


def _feed(inflater, data, out):
    """Feeds data to inflater, writing its output a piece at a time; returns
    the bytes after the end of the compressed stream."""
    while True:
        got = inflater.decompress(data, PIECE)
        out.write(got)
        if inflater.eof:
            return inflater.unused_data
        data = inflater.unconsumed_tail
        if not data and len(got) < PIECE:
            return b""


def inflate(path, out, method=None):
    """Inflates the whole-file compressed file path into the binary stream out,
    a piece at a time; a gzip file of several members gives all of them."""
    path = os.fspath(path)
    method = method or compression_of_name(path)
    inflater = zlib.decompressobj(_window_bits(method))
    try:
        with open(path, "rb") as f:
            while data := f.read(PIECE):
                while data:
                    if inflater.eof:
                        if method != "gzip" or not data.strip(b"\0"):
                            break  # zero filler after the last member, or data after a zlib stream
                        inflater = zlib.decompressobj(_window_bits(method))
                    data = _feed(inflater, data, out)
    except zlib.error as e:
        raise VifError(f"{path}: cannot inflate: {e}") from None
    except OSError as e:
        raise VifError(f"{path}: {e.strerror or e}") from None
    if not inflater.eof:
        raise VifError(f"{path}: cannot inflate: the compressed data end early")


def deflate(src, path, method):
    """Compresses the binary stream src into the file path, a piece at a time."""
    deflater = zlib.compressobj(6, zlib.DEFLATED, _window_bits(method))
    with open(path, "wb") as out:
        while True:
            piece = src.read(PIECE)
            if not piece:
                break
            out.write(deflater.compress(piece))
        out.write(deflater.flush())


def _scratch_file(beside):
    """An anonymous temporary file, in the folder of `beside` when it can be."""
    try:
        return tempfile.TemporaryFile(dir=os.path.dirname(os.path.abspath(beside)) or None)
    except OSError:
        return tempfile.TemporaryFile()


class VifFile:
    """An open VIF file (a whole-file compressed one inflated into a temporary file)."""

    def __init__(self, path):
        self.path = os.fspath(path)
        method = compression_of_name(self.path)
        try:
            if method is None:
                self.stream = open(self.path, "rb")
            else:
                if not os.path.exists(self.path):
                    raise FileNotFoundError(2, "No such file or directory")
                self.stream = _scratch_file(self.path)
                try:
                    inflate(self.path, self.stream, method)
                except BaseException:
                    self.stream.close()
                    raise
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


def _listed(path, numbers, what):
    """At most five problems of one kind, then how many more there are."""
    numbers = sorted(numbers)
    return [f"{path}: image {n} {what}" for n in numbers[:5]] + (
        [f"{path}: {len(numbers) - 5} more images {what}"] if len(numbers) > 5 else [])


def image_problems(path, blocks, expected):
    """Problems of the data blocks of a file that should hold exactly the
    images `expected` (memory 1), each once, and variances of those only."""
    images = collections.Counter(b.image for b in blocks if b.memory == 1)
    variances = collections.Counter(b.image for b in blocks if b.memory == -1)
    want = collections.Counter(expected)
    problems = _listed(path, want - images, "missing")
    problems += _listed(path, [n for n in images if n not in want], "is not one of its images")
    problems += _listed(path, [n for n, k in images.items() if n in want and k > want[n]], "is there more than once")
    problems += _listed(path, [n for n, k in variances.items() if n not in want or k > 1],
                        "has variances it should not have")
    problems += [f"{path}: block of image {b.image} in memory {b.memory}, which a run does not write"
                 for b in blocks if b.memory not in (1, -1)][:5]
    return problems


def check_images(path, expected):
    """Problems of a file that should hold exactly the images `expected`
    (memory 1): an empty list when it holds each of them once, nothing
    else, and every block reads."""
    try:
        with VifFile(path) as f:
            blocks = f.data_blocks()
            for block in blocks:
                f.verify(block)
    except VifError as e:
        return [str(e)]
    except (ValueError, OSError) as e:
        return [f"{path}: {e}"]
    return image_problems(path, blocks, expected)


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


def join(parts, out_path, expected=None):
    """Writes the data blocks of the files `parts`, in order, into out_path:
    the general block of the first part (if it has one) heads the file;
    headers and binary sections are copied unchanged except for the block
    sequence numbers. With `expected` (a list of image numbers per part),
    a part must hold exactly its images (see image_problems). Writes a
    temporary file beside out_path and renames it at the end, so out_path
    is never left half written; a compressed output is deflated from that
    file piece by piece."""
    out_path = os.fspath(out_path)
    method = compression_of_name(out_path)
    folder = os.path.dirname(os.path.abspath(out_path))
    tmp = os.path.join(folder, "." + os.path.basename(out_path) + ".joining")
    packed = tmp + ".packed"
    try:
        with open(tmp, "w+b") as out:
            general, sequence, count = None, 0, 0
            for index, part in enumerate(parts):
                with VifFile(part) as f:
                    if expected is not None:
                        problems = image_problems(part, f.data_blocks(), expected[index])
                        if problems:
                            raise VifError("; ".join(problems))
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
                out.seek(0)
                deflate(out, packed, method)
        if method is not None:
            os.replace(packed, out_path)
            os.unlink(tmp)
        else:
            os.replace(tmp, out_path)
    except BaseException:
        for leftover in (tmp, packed):
            if os.path.exists(leftover):
                os.unlink(leftover)
        raise
    return count


def _numbered(header, sequence):
    value = "EH:%6d:%6d:%6d".replace("%6d", "{:6d}").format(sequence, 0, 0).replace(" ", "0")
    fixed = set_value(header, "HeaderID", value)
    return header if fixed is None else fixed
