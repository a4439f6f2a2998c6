#!/usr/bin/python3
"""Writes the generated seed inputs of the fuzzing harnesses into corpus/.

Run from anywhere; pandoc, when present, adds books made from Markdown (it is
used only here, to make seeds, and is no dependency of the project)."""

import io
import json
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def messages():
    samples = {
        "translate": {"type": "translate", "text": "こんにちは", "request_id": 7,
                      "source_lang": "ja", "target_lang": "en"},
        "change_language": {"type": "change_language", "source_lang": "auto", "target_lang": None},
        "load_translator": {"type": "load_translator", "backend": "offline"},
        "configure_litellm": {"type": "configure_litellm", "model": "openai/gpt-4o",
                              "api_key": "k", "api_base": "http://127.0.0.1:1", "temperature": 0.2},
        "translate_file": {"type": "translate_file", "file_path": "files/a.txt", "chunk_size": " +12 "},
        "translate_epub": {"type": "translate_epub", "file_path": "files/book.epub"},
        "translate_epub_as_book": {"type": "translate_epub", "file_path": "files/book.epub",
                                   "output_format": "bilingual_epub"},
        "epub_segments": {"type": "get_epub_segments", "file_path": "files/book.epub"},
        "translate_folder": {"type": "translate_folder", "job_id": {"n": 1}, "folder_path": "files/x"},
        "translate_folder_skipping": {"type": "translate_txt_folder", "job_id": "t",
                                      "folder_path": "files", "output_mode": "bilingual",
                                      "skip_existing": 1},
        "manga_image": {"type": "translate_manga_image", "job_id": "j", "file_path": " files/p.png ",
                        "image_base64": "iVBORw0KGgo=", "save_step_outputs": True,
                        "persist_result": "yes", "translator": ""},
        "manga_folder": {"type": "translate_manga_folder", "job_id": "j", "folder_path": "files",
                         "output_folder": "files/out", "source_lang": "ja"},
        "rename_path": {"type": "rename_path", "path": "files/a", "new_path": "files/b"},
        "delete_path": {"type": "delete_path", "path": ["files"], "recursive": 1},
        "attach_job": {"type": "attach_job", "kind": "epub", "key": "files/book.epub"},
        "unknown_type": {"type": 12.5e300},
        "no_type": {"text": "\U0001F600"},
    }
    for name, message in samples.items():
        put("messages", name, json.dumps(message, ensure_ascii=False))
    put("messages", "not_object", "[1, 2, {\"type\": \"translate\"}]")
    put("messages", "broken", "{\"type\": \"translate\", \"text\": \"\\ud800\"")


def workspace_paths():
    # First byte: the upload's overwrite flag; the rest: a client path or a target.
    samples = [
        "files/a/b/c.txt", "/files/a/b/c.txt", "/files/page.png?x=1", "/files/out/secret.txt",
        "/files/%2e%2e/outside/secret.txt", "files/in/../../outside", "files/nonexist/../out/x.png",
        "/files/slash/etc/passwd.txt", "/files/loop1/x.png", "/files/leak.txt", "/about",
        "/up/secret.txt", "/assets/app.js#frag", "/files/dir.png", "files/%00.png", "/files/a//b/./c.txt",
    ]
    for i, path in enumerate(samples):
        put("workspace_paths", "path%02d" % i, bytes([i % 2]) + path.encode())


CONTAINER = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

PACKAGE = """<?xml version="1.0" encoding="UTF-8"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" version="3.0">
  <opf:manifest>
    <opf:item id="c1" href="ch1.xhtml" media-type="application/xhtml+xml"/>
    <opf:item id="c2" href="./sub/../ch2.xhtml#top" media-type="application/xhtml+xml"/>
    <opf:item id="c3" href="ch%33.xhtml" media-type="application/xhtml+xml"/>
    <opf:item id="css" href="style.css" media-type="text/css"/>
  </opf:manifest>
  <opf:spine><opf:itemref idref="c1"/></opf:spine>
</opf:package>"""

CHAPTERS = [
    """<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>
<body><h1>Chapter <em>one</em></h1><p>First  paragraph.</p><div><p>Nested <p>inner</p></p></div></body></html>""",
    """<html><body><h2>\u7b2c\u4e8c\u7ae0</h2><p>\u543e\u8f29\u306f<ruby>\u732b<rt>\u306d\u3053</rt></ruby>\u3067\u3042\u308b\u3002</p>
<p><![CDATA[cdata]]> &amp; &#x1F600; &nbsp;</p><template><p>in template</p></template></body></html>""",
    """<html><body><table><tr><td><p>cell</p></td></tr></table><h6></h6><p>   </p><p>end</p></body></html>""",
]


def epub_parts():
    # The harness packs NUL-separated parts into a zip: container, package, chapters.
    put("epub", "parts_book", "\0".join([CONTAINER, PACKAGE] + CHAPTERS))
    put("epub", "parts_no_manifest", "\0".join([CONTAINER, "<package/>"]))


def zipped(entries, compress=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as book:
        for name, content in entries:
            book.writestr(zipfile.ZipInfo(name), content,
                          compress_type=zipfile.ZIP_STORED if name == "mimetype" else compress)
    return buffer.getvalue()


def epub_files():
    entries = [("mimetype", "application/epub+zip"), ("META-INF/container.xml", CONTAINER),
               ("OEBPS/content.opf", PACKAGE)] + [
        ("OEBPS/ch%d.xhtml" % (i + 1), c) for i, c in enumerate(CHAPTERS)]
    put("epub", "book_deflated.epub", zipped(entries))
    put("epub", "book_stored.epub", zipped(entries, zipfile.ZIP_STORED))
    if shutil.which("pandoc"):
        markdown = ("% A Small Book\n% Someone\n\n# One\n\nA *first* paragraph with a [link](#two).\n\n"
                    "> quoted text\n\n- item\n- item two\n\n# Two {#two}\n\n\u65e5\u672c\u8a9e\u306e"
                    "\u6bb5\u843d\u3002\n\n```\ncode block\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "book.md")
            with open(source, "w", encoding="utf-8") as out:
                out.write(markdown)
            for version in ("epub2", "epub3"):
                target = os.path.join(work, version + ".epub")
                subprocess.run(["pandoc", "-t", version, "-o", target, source], check=True)
                with open(target, "rb") as made:
                    put("epub", "pandoc_%s.epub" % version, made.read())


def xhtml():
    for i, chapter in enumerate(CHAPTERS):
        put("xhtml", "chapter%d" % i, "text/ch%%20%d.xhtml#frag\n" % i + chapter)
    put("xhtml", "dots", "../../a/./b/../c%2F..%2Fd.xhtml?q\n<p>x</p>")


def text_lines():
    # First byte: the chunk's entry count; the rest: file bytes.
    put("text_lines", "mixed_endings", b"\x03line one\r\nline two\rline three\n\n  \u3000\n last")
    put("text_lines", "invalid_utf8", b"\x01ok \xc3\x28 \xe2\x82 \xf0\x9f\x98\x80 \xed\xa0\x80 \xff\r")
    put("text_lines", "japanese", b"\x02" + "\u543e\u8f29\u306f\n\u732b\u3067\u3042\u308b\u3002\n".encode())


def tokenizer_input(description, ids):
    return bytes([len(ids)]) + b"".join(struct.pack("<h", i) for i in ids) + \
        json.dumps(description, ensure_ascii=False).encode()


def tokenizers():
    vocab = {"[PAD]": 0, "[CLS]": 1, "[SEP]": 2, "hello": 3, "##lo": 4, "wor": 5, "##ld": 6,
             "\u2581the": 7, "<0xE3>": 8, "<0x81>": 9, "<0x82>": 10, "\u0120cat": 11, ".": 12}
    added = [{"id": 1, "content": "[CLS]", "special": True}, {"id": 2, "content": "[SEP]", "special": True},
             {"id": 13, "content": "<extra>", "special": False}]
    decoders = {
        "wordpiece": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "bytelevel": {"type": "ByteLevel"},
        "metaspace": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first"},
        "sequence": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"},
            {"type": "Strip", "content": " ", "start": 1, "stop": 0}]},
        "regex": {"type": "Replace", "pattern": {"Regex": " +"}, "content": " "},
        "bpe": {"type": "BPEDecoder", "suffix": "</w>"},
    }
    ids = [1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2, 99, -1]
    for name, decoder in decoders.items():
        description = {"version": "1.0", "added_tokens": added,
                       "model": {"type": "WordPiece", "vocab": vocab}, "decoder": decoder}
        put("tokenizer", name, tokenizer_input(description, ids))
    unigram = {"model": {"type": "Unigram", "vocab": [["<unk>", 0.0], ["\u2581a", -1.5], ["b", -2.0]]},
               "decoder": {"type": "Metaspace", "add_prefix_space": True}}
    put("tokenizer", "unigram", tokenizer_input(unigram, [0, 1, 2, 1]))


def gguf():
    def string(text):
        data = text.encode()
        return struct.pack("<Q", len(data)) + data
    # Version 3 header, one metadata pair (general.architecture = "llama"), one tensor.
    header = b"GGUF" + struct.pack("<IQQ", 3, 1, 1)
    kv = string("general.architecture") + struct.pack("<I", 8) + string("llama")
    tensor = string("t") + struct.pack("<I", 1) + struct.pack("<Q", 4) + struct.pack("<I", 0) + \
        struct.pack("<Q", 0)
    body = header + kv + tensor
    body += b"\0" * (-len(body) % 32) + b"\0" * 16
    put("gguf_guard", "tiny_v3", body)
    put("gguf_guard", "magic_only", b"GGUF")
    put("gguf_guard", "not_gguf", b"PK\x03\x04 not a model")
    put("gguf_guard", "huge_counts", b"GGUF" + struct.pack("<IQQ", 3, 2**62, 2**62))


def service_replies():
    # First byte: the expected count; the rest: a reply body.
    def chat(content):
        return json.dumps({"id": "x", "choices": [{"message": {"role": "assistant", "content": content}}]})
    samples = [
        (2, chat('```json\n["one", "two"]\n```')),
        (3, chat('{"results": ["a", "-", "c"]}')),
        (2, chat('{"1": "first", "2": "second"}')),
        (3, chat("a ||| b ||| c")),
        (2, chat("first\n---\nsecond")),
        (2, chat("Here you go: [\"x\", \"y\"] hope this helps")),
        (1, chat(None)),
        (1, chat([{"type": "text", "text": "parts"}])),
        (2, json.dumps({"results": ["t1", None, 3]})),
        (1, json.dumps({"text": "single"})),
        (0, json.dumps({"error": {"message": "rate limited"}})),
    ]
    for i, (count, body) in enumerate(samples):
        put("service_replies", "reply%02d" % i, bytes([count]) + body.encode())


def images():
    """Small pages of every kind the readers take, made with Pillow."""
    from PIL import Image
    colour = Image.new("RGB", (9, 7))
    colour.putdata([(x * 28, y * 36, (x + y) * 16) for y in range(7) for x in range(9)])
    kinds = {
        "rgb.png": (colour, "PNG", {}),
        "grey.png": (colour.convert("L"), "PNG", {}),
        "rgba.png": (colour.convert("RGBA"), "PNG", {}),
        "palette.png": (colour.convert("P"), "PNG", {"transparency": 0}),
        "grey16.png": (colour.convert("L").convert("I").point(lambda v: v * 257).convert("I;16"), "PNG", {}),
        "rgb.jpg": (colour, "JPEG", {}),
        "grey.jpg": (colour.convert("L"), "JPEG", {}),
        "cmyk.jpg": (colour.convert("CMYK"), "JPEG", {}),
        "progressive.jpg": (colour, "JPEG", {"progressive": True}),
        "rgb.webp": (colour, "WEBP", {}),
        "rgba.webp": (colour.convert("RGBA"), "WEBP", {"lossless": True}),
        "rgb.bmp": (colour, "BMP", {}),
        "palette.bmp": (colour.convert("P"), "BMP", {}),
        "mono.bmp": (colour.convert("1"), "BMP", {}),
    }
    for name, (image, form, options) in kinds.items():
        out = io.BytesIO()
        image.save(out, form, **options)
        put("images", name, out.getvalue())
    # A JPEG whose EXIF says it is turned a quarter.
    out = io.BytesIO()
    exif = Image.Exif()
    exif[0x0112] = 6
    colour.save(out, "JPEG", exif=exif.tobytes())
    put("images", "rotated.jpg", out.getvalue())


def volumes():
    """Small volumes of every kind: the archives made by the tools people use."""
    from PIL import Image
    page = io.BytesIO()
    Image.new("RGB", (8, 12), (200, 30, 30)).save(page, "PNG")
    page = page.getvalue()
    entries = [("ComicInfo.xml", "<ComicInfo/>"), ("Chapter 2/002.png", page), ("Chapter 2/001.png", page)]
    put("volumes", "stored.cbz", zipped(entries, zipfile.ZIP_STORED))
    put("volumes", "deflated.cbz", zipped(entries))
    comic_page = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title>'
                  '</head><body><img src="p.png"/></body></html>')
    package = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest>'
               '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/></manifest>'
               '<spine><itemref idref="a"/></spine></package>')
    put("volumes", "comic.epub", zipped([("mimetype", "application/epub+zip"),
                                         ("META-INF/container.xml", CONTAINER.replace("OEBPS/content.opf", "content.opf")),
                                         ("content.opf", package), ("a.xhtml", comic_page), ("p.png", page)]))
    with tempfile.TemporaryDirectory() as work:
        pages = os.path.join(work, "pages")
        os.makedirs(os.path.join(pages, "c1"))
        with open(os.path.join(pages, "c1", "1.png"), "wb") as out:
            out.write(page)
        tools = {"vol.cbt": ["bsdtar", "-cf", "../vol.cbt", "."],
                 "vol.tar.gz": ["bsdtar", "-czf", "../vol.tar.gz", "."],
                 "vol.cb7": ["7z", "a", "../vol.cb7", "."],
                 "vol.pdf": ["img2pdf", "c1/1.png", "-o", "../vol.pdf"]}
        for name, command in tools.items():
            if shutil.which(command[0]):
                subprocess.run(command, cwd=pages, check=True, stdout=subprocess.DEVNULL)
                with open(os.path.join(work, name), "rb") as made:
                    put("volumes", name, made.read())


if __name__ == "__main__":
    messages()
    workspace_paths()
    epub_parts()
    epub_files()
    xhtml()
    text_lines()
    tokenizers()
    gguf()
    service_replies()
    images()
    volumes()
