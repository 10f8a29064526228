#!/usr/bin/env python3
"""Puts the page together as one file: index.html with the style, the page's script and the
worker (the program's code as reeloutWasm, its module, the zip library, the workbook's builder
xlsx.js, then worker.js) inside it, and a content security policy that lets the page run only
those scripts and fetch nothing.

  assemble.py MODULE_JS MODULE_WASM ZIP_LIBRARY_JS OUT_HTML

ZIP_LIBRARY_JS is zip.js's bundle (dist/zip.min.js) as npm installed it.

Opened from disk, a browser lets a page start no worker from a file and fetch nothing, so
everything the page needs is in index.html: the worker starts from the text of a script element.
"""
import base64
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


def inline(text, what):
    # Inside a script element the parser would end the element, or change state, at these.
    if re.search(r"</script|<!--", text, re.IGNORECASE):
        raise SystemExit("assemble.py: %s holds text that would end its script element" % what)
    return text


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def library_script(text):
    """The zip library's script as the worker holds it: it sees a module to fill, so it sets no
    global name; xlsx.js finds it as zipJs."""
    return ("const zipJs = (() => {\nconst module = {exports: {}};\n" +
            "const exports = module.exports;\n" + inline(text, "the zip library") +
            "\nreturn module.exports;\n})();")


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    module_js, module_wasm, library_js, out_html = argv[1:]
    with open(module_js, encoding="utf-8") as f:
        module = f.read()
    with open(module_wasm, "rb") as f:
        code = 'const reeloutWasm = "%s";' % base64.b64encode(f.read()).decode()
    with open(library_js, encoding="utf-8") as f:
        library = library_script(f.read())
    # The element's text exactly as the template wraps it: the hashes are of these.
    style = "\n" + read("style.css") + "\n"
    page = "\n" + inline(read("page.js"), "page.js") + "\n"
    # The worker's one classic script: the program's code and module, the zip library, the
    # workbook's builder, then the worker.
    worker = "\n" + "\n".join([code, inline(module, "the module"), library,
                               inline(read("xlsx.js"), "xlsx.js"),
                               inline(read("worker.js"), "worker.js")]) + "\n"
    policy = "; ".join([
        "default-src 'none'",
        # The module is compiled from the bytes inside it; no script runs from anywhere else.
        "script-src %s 'wasm-unsafe-eval'" % digest(page),
        "worker-src blob:",
        "style-src %s" % digest(style),
        "img-src data:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    html = read("index.html")
    for key, value in (("STYLE", style), ("PAGE", page), ("WORKER", worker),
                       ("CONTENT_SECURITY_POLICY", policy)):
        marker = "\n@%s@\n" % key if key != "CONTENT_SECURITY_POLICY" else "@%s@" % key
        if html.count(marker) != 1:
            raise SystemExit("assemble.py: index.html must hold %r once" % marker.strip())
        html = html.replace(marker, value)
    os.makedirs(os.path.dirname(os.path.abspath(out_html)), exist_ok=True)
    with open(out_html, "w", encoding="utf-8", newline="\n") as f:
        f.write(html)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
