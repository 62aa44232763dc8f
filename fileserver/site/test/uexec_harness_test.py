#!/usr/bin/env python3
"""Program requests, site attributes, national tables, setting values and
name forms through the harness, one request at a time as the redirector
sends them."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
from qpx_session import Session, check, esc, finish  # noqa: E402

harness, kcs = sys.argv[1], sys.argv[2]


def uexec(s, mode, args, env=()):
    a = "".join(w + "\0" for w in args)
    e = "".join(w + "\0" for w in env)
    return s.call(f"req=UEXEC mode={mode} f_size={len(a) + len(e)} offset={len(a)} "
                  f"text={esc(a + e)}")


OK, INVALID, NO_SESSION = "0(SUCCESS)", "1(INVALID_FUNCTION)", "22(NO_SESSION)"
MINUS_ONE = str(2**32 - 1)

with tempfile.TemporaryDirectory(prefix="fsmisc-harness.") as work:
    s = Session(harness, kcs, work,
                {"KEEP": "1", "BAR": "2", "MOD": "old", "QPXE_TEMP": "/var/tmp/dos"})

    # Environment edits: FOO added, BAR removed by "BAR=", KEEP by its name
    # alone, MOD replaced; PATH is missing and comes back as /bin:/usr/bin.
    out = os.path.join(work, "env.out")
    r = uexec(s, 1, ["sh", "sh", "-c",
                     'echo "$FOO|${BAR-unset}|${KEEP-unset}|$MOD|$ONUNIX|$PATH" > %s; exit 3' % out],
              ["FOO=hi", "BAR=", "KEEP", "MOD=new"])
    check(r["res"] == OK, "UEXEC of a real program: %s" % r)
    w = s.call("req=UWAIT mode=1")
    check(w["res"] == OK and w["f_size"] == r["f_size"] and w["b_cnt"] == "3", "UWAIT: %s" % w)
    with open(out) as f:
        env_line = f.read().strip()
    check(env_line == "hi|unset|unset|new|VEXAL386|/bin:/usr/bin", "environment: " + env_line)
    w = s.call("req=UWAIT mode=1")
    check(w["res"] == INVALID and w["f_size"] == MINUS_ONE, "UWAIT without children: %s" % w)

    # One request in three packets.
    text = "sh\0sh\0-c\0touch %s/multi.out\0" % work
    parts = [text[:10], text[10:20], text[20:]]
    replies = [s.call(f"xmit={x} req=UEXEC mode=1 f_size={len(text)} offset={len(text)} "
                      f"t_cnt={len(p)} text={esc(p)}")
               for x, p in zip((82, 123, 164), parts)]
    check([r["f_size"] for r in replies[:2]] == [MINUS_ONE] * 2, "non-final packets: %s" % replies)
    check(replies[2]["res"] == OK, "last packet: %s" % replies[2])
    w = s.call("req=UWAIT mode=1")
    check(w["b_cnt"] == "0" and os.path.exists(os.path.join(work, "multi.out")),
          "three-packet request: %s" % w)

    # Text beyond the announced total is refused.
    r = s.call("req=UEXEC mode=1 f_size=4 offset=4 text=sh\\0sh\\0true\\0")
    check(r["res"] == NO_SESSION, "text beyond the total: %s" % r)
    # A total beyond any argument list is refused before anything is kept.
    r = s.call("req=UEXEC mode=1 f_size=0xfffffff0 offset=9 text=true\\0true\\0")
    check(r["res"] == NO_SESSION, "huge total: %s" % r)
    # An environment offset beyond the total is refused.
    r = s.call("req=UEXEC mode=1 f_size=9 offset=20 text=true\\0true\\0")
    check(r["res"] == NO_SESSION, "environment offset beyond the total: %s" % r)

    # Sixteen waited children; the seventeenth is refused.
    pids = []
    for i in range(16):
        r = uexec(s, 1, ["sleep", "sleep", "30"])
        check(r["res"] == OK, "child %d: %s" % (i + 1, r))
        pids.append(r["f_size"])
    r = uexec(s, 1, ["sleep", "sleep", "30"])
    check(r["res"] == NO_SESSION, "seventeenth waited child: %s" % r)

    # UKILL reaches only the session's own children.
    for pid in (MINUS_ONE, "0", "1", str(os.getpid()), str(s.p.pid)):
        k = s.call(f"req=UKILL f_size={pid} fdsc=9")
        check(k["res"] == INVALID, "UKILL of %s: %s" % (pid, k))
    for pid in pids:
        k = s.call(f"req=UKILL f_size={pid} fdsc=9")
        check(k["res"] == OK, "UKILL of child %s: %s" % (pid, k))
    collected = []
    for _ in pids:
        w = s.call("req=UWAIT mode=1")
        check(w["res"] == OK and w["b_cnt"] == str(0x109), "SIGKILL status: %s" % w)
        collected.append(w["f_size"])
    check(sorted(collected) == sorted(pids), "collected children")
    # A child already collected is no longer the session's.
    k = s.call(f"req=UKILL f_size={pids[0]} fdsc=15")
    check(k["res"] == INVALID, "UKILL of a collected child: %s" % k)

    # Site attributes: WIN is not WIN4; the client version is recorded.
    base = "F=1,QPX=6.2.0,KCSTBL=8859,EMFIRST=1.0"
    text_of = lambda r: bytes.fromhex(r["text"]).rstrip(b"\0").decode()
    r = s.call("req=GET_SITE_ATTR text=WIN=1.0,FAST_FIND=1.0,QPX=5.1.0")
    check(r["res"] == OK and text_of(r) == base + ",FAST_FIND=1.0", "WIN: %s" % r)
    r = s.call("req=GET_SITE_ATTR text=FAST_FIND,WIN4=1.0,FAST_LSEEK=1.0,ERR_FILTER=1")
    check(text_of(r) == base + ",FAST_LSEEK=1.0,FAST_FIND=1.0,WIN4=1.0", "WIN4: %s" % r)
    r = s.call("req=GET_SITE_ATTR")
    check(r["res"] == "13(DATA_INVALID)" and text_of(r) == base, "no client string: %s" % r)

    # Code page 850: loaded once; its upper-case table.
    nls = "req=DOS_NLS_INFO b_cnt=%d t_cnt=4 text=\\x31\\x00\\x52\\x03"
    a = s.call(nls % 200)
    b = s.call(nls % 3)
    check(a["res"] == OK and a["t_cnt"] == "128", "DOS_NLS_INFO 850: %s" % a)
    check(b["t_cnt"] == "3" and b["text"] == a["text"][:6], "short table: %s" % b)
    r = s.call("req=DOS_NLS_INFO b_cnt=1 t_cnt=4 text=\\x01\\x00\\xe8\\x03")
    check(r["res"] == "11(FORMAT_INVALID)", "code page 1000: %s" % r)
    r = s.call("req=DOS_NLS_INFO b_cnt=1 t_cnt=4 text=\\x01\\x00\\x00\\x00")
    check(r["res"] == "255(N/A)" or r["res"].startswith("255"), "missing table: %s" % r)

    r = s.call("req=REQ_ENV_VALUE text=TEMP")
    check(r["res"] == OK and text_of(r) == "/var/tmp/dos", "REQ_ENV_VALUE: %s" % r)
    r = s.call("req=REQ_ENV_VALUE text=NOSUCH")
    check(r["res"] == "10(ENVIRONMENT_INVALID)" and r["t_cnt"] == "0", "missing value: %s" % r)

    # Name forms on a drive over the work directory.
    open(os.path.join(work, "Long File Name.txt"), "w").close()
    s.directive("!drive 3 %s 0x30" % work)
    r = s.call("req=MAPNAME drv=3 mode=7 text=%s" % work)
    check(r["res"] == "13(DATA_INVALID)", "MAPNAME output 6: %s" % r)
    r = s.call("req=MAPNAME drv=3 mode=0 text=\\\\NOSUCH.TXT")
    check(r["res"] == "2(FILE_NOT_FOUND)" and r["t_cnt"] == "0", "MAPNAME of a missing file: %s" % r)
    r = s.call("req=MAPNAME drv=3 mode=5 text=%s/Long File Name.txt" % work)
    short = text_of(r)
    check(r["res"] == OK and short.endswith(".TXT") and " " not in short, "MAPNAME to 8.3: %s" % r)
    r = s.call("req=MAPNAME drv=3 mode=0 text=\\\\%s" % short.split("\\")[-1])
    check(r["res"] == OK and text_of(r).endswith("/Long File Name.txt"), "MAPNAME back: %s" % r)

    log = s.close()
    check(log.count("code page table pc850 loaded") == 1, "pc850 loaded once")
    check("Internal version flags: 0xf" in log, "feature word of the second list")

finish()
