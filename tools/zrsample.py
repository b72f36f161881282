#!/usr/bin/env python3
"""Writes a sample export folder in the recorder's formats.

    python3 tools/zrsample.py --out DIR [options]

makes DIR/zrcore_xxxx-xxxx-xxxx-xxxx/ and prints its path on the last line of
standard output. The folder holds, per day (yyyy-MM-dd):

    index.zrnfo                      camera list of the day (enciphered JSON, list shape)
    <cam>_camera.zrnfo               camera list of one camera (enciphered JSON, flat shape)
    hash.json                        SHA-256 of every counted file of the day (enciphered)
    HH0000/                          one directory per recording hour, as recorders keep
                                     them (--layout minute: one per minute, named HHmmss)
        <cam>_camera.zrnfo                                  list of each camera of the hour
                                                            (hour layout only)
        <cam>_<yyyyMMdd>_<HHmmss>.zrvideo / .zrseek         pictures and their seek table
        <cam>_<yyyyMMdd>_<HHmmss>.zraudio / .zraudioseek    AAC in MPEG-TS chunks of ~1 s
        <cam>_<yyyyMMdd>_<HHmmss>_preview.jpg               preview of the minute
        <cam>_<alarm>_<yyyyMMdd>_<HHmmss>.jpg and -thumb.jpg alarm snapshot and vignette
        <cam>_<yyyyMMdd>_<HHmmss>_<n>.zrtag                 tag (enciphered JSON)
        <cam>_<yyyyMMdd>_<HHmmss>_old.zrtag                 tag in the old scrambled text form
    <first directory>/<cam>_camera_old.zrnfo                camera list in the old scrambled form

Each packet of a .zrvideo is one whole picture (parameter sets in-band, no
B-frames, each file starts on a key frame); each chunk of a .zraudio is a small
MPEG transport stream carrying AAC. As recorders write them, a minute that another
follows ends with a chunk of the single AAC frame that straddles its end, stamped at
the next minute's start, where the next minute's first chunk is stamped too. Every
picture carries its camera's mark, a block of one colour in its top left corner (a
quarter of its width, a third of its height; cameras 1 to 8 red, green, blue, yellow,
magenta, cyan, orange and white, then the same again), so that a reader can tell which
camera a picture came from. Times in seek tables are local time of
Europe/Paris. The cipher's key text, IV text and old-form alphabet come from
the [cipher] group of ~/.config/ZRCore/ZRPlayer.conf when it holds them.

The output depends only on the options (and the cipher settings): two runs with
the same options into the same directory give byte-identical folders.

It is written from the formats alone and shares no code with the player, so
that a fault in the player's readers cannot hide on both sides.
"""

import argparse
import base64
import concurrent.futures
import configparser
import datetime as dt
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from fractions import Fraction
from pathlib import Path
from zoneinfo import ZoneInfo

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ZONE = ZoneInfo("Europe/Paris")
UTC = dt.timezone.utc
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
STANDARD_ORDER = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"

DEFAULT_KEY_TEXT = "2d5fd8a1d9576bd3c7ef0b5b45abd2c9bfee18427fee0e1cea210849b0ac246e"
DEFAULT_IV_TEXT = "114941e62739bb4bd8c7441e4ec2fe62"
DEFAULT_ALPHABET = "3AW7GZCoRt5abnxihFwz4q2NXcJUgPeY1QsOIS6MlLkfEj0p9vyrTDmHdB8VKu"

EDGES = ("crlf", "bad-date", "truncated-data", "missing-seek", "interleaved", "dst", "spring-gap",
         "empty-data", "bad-size", "empty-seek", "hour-list-name")
# A size no packet of a minute can have: more than the whole data file holds.
IMPOSSIBLE_SIZE = 1000000000

# The camera's mark: the colour of the block in each picture's top left corner, camera n
# taking entry (n - 1) % 8.
CAMERA_MARKS = ["0xFF0000", "0x00C000", "0x0000FF", "0xFFFF00",
                "0xFF00FF", "0x00FFFF", "0xFF8000", "0xFFFFFF"]

# Codec option -> (seek-table codec text, raw muxer/demuxer name, preview/ffprobe codec name)
CODECS = {
    "h264": ("H264", "h264", "h264"),
    "hevc": ("H265", "hevc", "hevc"),
    "mpeg4": ("MPEG4", "m4v", "mpeg4"),
    "mjpeg": ("MJPEG", "mjpeg", "mjpeg"),
}

CAMERA_NAMES = [
    "Entrée principale", "Quai de déchargement", "Parking Nord", "Accueil",
    "Réserve", "Couloir Est", "Caisse n°2", "Escalier B", "Hall d'entrée",
    "Atelier", "Bureau direction", "Local technique", "Cour arrière", "Portail Sud",
    "Salle serveurs", "Zone de livraison",
]

TAG_NAMES = ["Livraison", "Intrusion", "Contrôle", "Ronde", "Incident", ""]
OLD_TAG_DESCRIPTIONS = [
    "Accès livraisons ? Vérifié >> OK", "Accès véhicule >> quai n°2 ?", "Ronde ? oui >> RAS",
    "Porte ouverte ?? >> fermée", "Contrôle ~ accès ? >> OK", "Alerte >>> levée ? Vérifiée",
]
TAG_DESCRIPTIONS = ["Passage d'un véhicule", "Porte restée ouverte", "", "Vérification demandée"]


class GeneratorError(Exception):
    pass


# ----------------------------------------------------------------------------
# Cipher and scrambled text
# ----------------------------------------------------------------------------

def read_cipher_settings():
    """Key text, IV text and alphabet: the user's settings file wins over the defaults."""
    key_text, iv_text, alphabet = DEFAULT_KEY_TEXT, DEFAULT_IV_TEXT, DEFAULT_ALPHABET
    conf = Path(os.path.expanduser("~")) / ".config" / "ZRCore" / "ZRPlayer.conf"
    if conf.is_file():
        parser = configparser.RawConfigParser(strict=False)
        parser.optionxform = str
        try:
            parser.read(conf, encoding="utf-8")
        except configparser.Error:
            parser = None
        if parser is not None and parser.has_section("cipher"):
            def value(name, current):
                if not parser.has_option("cipher", name):
                    return current
                text = parser.get("cipher", name).strip()
                if len(text) >= 2 and text[0] == text[-1] == '"':
                    text = text[1:-1]
                return text or current
            key_text = value("keyText", key_text)
            iv_text = value("ivText", iv_text)
            alphabet = value("scrambleAlphabet", alphabet)
    if len(key_text) < 32 or len(iv_text) < 16:
        raise GeneratorError("cipher settings: keyText needs 32 characters and ivText 16 at least")
    if len(alphabet) != 62 or len(set(alphabet)) != 62:
        raise GeneratorError("cipher settings: scrambleAlphabet must hold 62 distinct characters")
    return key_text, iv_text, alphabet


class FileCipher:
    """Whole-file AES-256-CBC with PKCS#7 padding and the primary key pair: the first
    32 characters of the key text and the first 16 of the IV text, taken as bytes."""

    def __init__(self, key_text, iv_text, alphabet):
        self.key = key_text[:32].encode("latin-1")
        self.iv = iv_text[:16].encode("latin-1")
        self.alphabet = alphabet

    def encipher(self, plain: bytes) -> bytes:
        padder = padding.PKCS7(128).padder()
        data = padder.update(plain) + padder.finalize()
        enc = Cipher(algorithms.AES(self.key), modes.CBC(self.iv)).encryptor()
        return enc.update(data) + enc.finalize()

    def scramble(self, text: str) -> str:
        """Old text form: Base64 of the UTF-8 text, reversed, then each character of the
        standard order replaced by the one at the same place of the alphabet. The Base64
        padding is left out (readers accept it missing); "+" and "/" pass unchanged."""
        b64 = base64.b64encode(text.encode("utf-8")).decode("ascii").rstrip("=")
        table = {s: a for s, a in zip(STANDARD_ORDER, self.alphabet)}
        return "".join(table.get(ch, ch) for ch in reversed(b64))


def compact_json(value) -> bytes:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


# ----------------------------------------------------------------------------
# Options
# ----------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(description="Writes a sample export folder in the recorder's formats.")
    p.add_argument("--out", required=True, help="directory that receives the zrcore_ folder")
    p.add_argument("--cameras", type=int)
    p.add_argument("--days", type=int, default=1)
    p.add_argument("--date", help="first day, YYYY-MM-DD")
    p.add_argument("--start", help="start of recording each day, HH:MM[:SS] local time")
    p.add_argument("--minutes", type=int, help="recorded minutes per day")
    p.add_argument("--size", help="frame size WxH")
    p.add_argument("--fps", type=frame_rate, help="frames per second: 25, 12.5 or 25/2")
    p.add_argument("--gop", type=int, help="frames between key frames")
    p.add_argument("--codec", choices=sorted(CODECS), default="h264")
    p.add_argument("--second-size", help="frame size WxH from the middle minute on")
    p.add_argument("--no-audio", action="store_true")
    p.add_argument("--large-day", action="store_true",
                   help="a whole day of tiny recordings: tens of thousands of files")
    p.add_argument("--edge", choices=EDGES, help="a small folder carrying one defect")
    p.add_argument("--layout", choices=("hour", "minute"), default="hour",
                   help="one directory per recording hour (recorders) or per minute")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--progress", action="store_true",
                   help="print a line on standard error as each camera's day is written")
    a = p.parse_args(argv)

    # Defaults depend on the mode: a short realistic span, a whole cheap day, or a
    # few minutes around a defect.
    if a.large_day:
        defaults = dict(cameras=4, date="2024-03-15", start="00:00", minutes=1440, size="64x36", fps=1)
    elif a.edge == "dst":
        # Last Sunday of March: Europe/Paris skips from 02:00 to 03:00.
        defaults = dict(cameras=1, date="2024-03-31", start="01:58", minutes=4, size="320x180", fps=25)
    elif a.edge == "spring-gap":
        # The same day from a recorder whose clock kept winter time: its names and time
        # stamps from 02:00 on fall inside the hour that local time skips.
        defaults = dict(cameras=1, date="2024-03-31", start="01:59", minutes=3, size="320x180", fps=25)
    elif a.edge == "hour-list-name":
        defaults = dict(cameras=2, date="2024-03-15", start="10:00", minutes=3, size="320x180", fps=25)
    elif a.edge:
        defaults = dict(cameras=1, date="2024-03-15", start="10:00", minutes=3, size="320x180", fps=25)
    else:
        defaults = dict(cameras=2, date="2024-03-15", start="10:00", minutes=5, size="640x360", fps=25)
    for k, v in defaults.items():
        if getattr(a, k) is None:
            setattr(a, k, v)
    a.fps = Fraction(a.fps)
    if a.gop is None:
        # A large day keeps key frames rare: an IDR of the test pattern outweighs a minute
        # of the tiny P-frames.
        a.gop = int(30 * a.fps) if a.large_day else max(1, int(a.fps))
    # Encoder threads follow from the options alone (not from the machine), since the
    # encoders' output depends on their thread count and runs must be repeatable.
    a.threads = max(1, min(4, 8 // (a.cameras * a.days)))

    try:
        a.first_date = dt.date.fromisoformat(a.date)
    except ValueError:
        p.error("--date must be YYYY-MM-DD")
    parts = a.start.split(":")
    try:
        if len(parts) not in (2, 3):
            raise ValueError
        a.start_time = dt.time(*[int(x) for x in parts])
    except (ValueError, TypeError):
        p.error("--start must be HH:MM or HH:MM:SS")
    w, h = frame_size(p, "--size", a.size)
    a.width, a.height = w, h
    a.second = frame_size(p, "--second-size", a.second_size) if a.second_size else None
    if a.second and (a.minutes < 2 or a.large_day or a.edge == "interleaved"):
        p.error("--second-size needs two minutes or more, and no large day or interleaved streams")
    if not 1 <= a.cameras <= 64:
        p.error("--cameras must lie between 1 and 64")
    if not 1 <= a.days <= 366:
        p.error("--days must lie between 1 and 366")
    if not 1 <= a.minutes <= 1440:
        p.error("--minutes must lie between 1 and 1440")
    if not 1 <= a.fps <= 60 or (60 * a.fps).denominator != 1:
        p.error("--fps must lie between 1 and 60 and give whole frames per minute")
    if a.gop < 1:
        p.error("--gop must be 1 or more")
    if a.edge == "interleaved" and (w < 32 or h < 32):
        p.error("--edge interleaved needs a frame size of 32x32 or more")
    return a


def frame_rate(text):
    try:
        rate = Fraction(text)
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError("not a frame rate: %s" % text)
    return rate


def frame_size(p, option, text):
    try:
        w, h = [int(x) for x in text.lower().split("x")]
    except ValueError:
        p.error("%s must be WxH" % option)
    if w < 16 or h < 16 or w % 2 or h % 2:
        p.error("%s needs even dimensions of 16 or more" % option)
    return w, h


def recorder_zone(a):
    """The zone of the recorder's clock: local time, or for the spring-gap case a clock
    that stayed at the winter offset."""
    return dt.timezone(dt.timedelta(hours=1)) if a.edge == "spring-gap" else ZoneInfo("Europe/Paris")


def folder_name(a):
    """zrcore_ name derived from every option, so that different requests never share
    a folder and the same request always gets the same one."""
    keys = ("cameras", "days", "date", "start", "minutes", "size", "fps", "gop", "codec",
            "no_audio", "large_day", "edge", "seed", "layout")
    values = {k: getattr(a, k) for k in keys}
    # Whole rates keep the names that folders had before fractional rates came.
    values["fps"] = int(a.fps) if a.fps.denominator == 1 else str(a.fps)
    if a.second:
        values["second_size"] = a.second_size
    text = json.dumps(values, sort_keys=True)
    h = hashlib.sha256(text.encode()).hexdigest()[:16]
    return "zrcore_" + "-".join(h[i:i + 4] for i in range(0, 16, 4))


# ----------------------------------------------------------------------------
# Time line
# ----------------------------------------------------------------------------

def local_text(instant_utc: dt.datetime) -> str:
    """Seek-table time stamp yyyyMMddHHmmsszzz in local time."""
    loc = instant_utc.astimezone(ZONE)
    return loc.strftime("%Y%m%d%H%M%S") + "%03d" % (loc.microsecond // 1000)


class Minute:
    """One recording file: its start instant and the frames and chunks it holds."""

    def __init__(self, index, start_utc):
        self.index = index
        self.start_utc = start_utc
        loc = start_utc.astimezone(ZONE)
        self.day = loc.strftime("%Y-%m-%d")
        self.ymd = loc.strftime("%Y%m%d")
        self.hms = loc.strftime("%H%M%S")
        self.hour_dir = loc.strftime("%H0000")

    def base(self, cam):
        return "%d_%s_%s" % (cam, self.ymd, self.hms)


def day_start_utc(a, day_index):
    d = a.first_date + dt.timedelta(days=day_index)
    naive = dt.datetime.combine(d, a.start_time)
    # A start inside the skipped hour is read with the offset from before the change.
    return naive.replace(tzinfo=ZONE).astimezone(UTC)


def frame_stamps(start_utc, first_frame, count, fps):
    """Local time stamps of count frames from first_frame on; the offset is looked up
    only when it changes within the span, which keeps long tables cheap."""
    t0 = start_utc + dt.timedelta(milliseconds=first_frame * 1000 // fps)
    t1 = start_utc + dt.timedelta(milliseconds=(first_frame + count) * 1000 // fps)
    out = []
    if t0.astimezone(ZONE).utcoffset() == t1.astimezone(ZONE).utcoffset():
        base = t0.astimezone(ZONE).replace(tzinfo=None)
        base_ms = first_frame * 1000 // fps
        for i in range(count):
            ms = (first_frame + i) * 1000 // fps - base_ms
            t = base + dt.timedelta(milliseconds=ms)
            out.append(t.strftime("%Y%m%d%H%M%S") + "%03d" % (t.microsecond // 1000))
    else:
        for i in range(count):
            out.append(local_text(start_utc + dt.timedelta(milliseconds=(first_frame + i) * 1000 // fps)))
    return out


# ----------------------------------------------------------------------------
# Encoding
# ----------------------------------------------------------------------------

def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise GeneratorError("%s failed (%d): %s" % (cmd[0], proc.returncode,
                                                       proc.stderr.decode(errors="replace")[-2000:]))
    return proc.stdout


def codec_args(codec, gop, minute_frames, threads):
    # Every minute file must open on a key frame, whatever the GOP length.
    force = ["-force_key_frames", "expr:eq(mod(n,%d),0)" % minute_frames]
    if codec == "h264":
        # Raw output without global header: libx264 repeats SPS/PPS before each IDR.
        return ["-c:v", "libx264", "-preset", "veryfast", "-crf", "28", "-bf", "0", "-g", str(gop),
                "-keyint_min", str(gop), "-sc_threshold", "0", "-forced-idr", "1",
                "-pix_fmt", "yuv420p", "-threads", str(threads)] + force
    if codec == "hevc":
        # repeat-headers keeps VPS/SPS/PPS in-band before every key frame; fixed
        # thread counts keep the output the same from run to run.
        params = ("bframes=0:keyint=%d:min-keyint=%d:scenecut=0:repeat-headers=1:"
                  "log-level=error:pools=%d:frame-threads=1" % (gop, gop, threads))
        return ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", params,
                "-forced-idr", "1", "-pix_fmt", "yuv420p"] + force
    if codec == "mpeg4":
        # Without global header the encoder writes VOS/VOL before each I-frame.
        return ["-c:v", "mpeg4", "-bf", "0", "-g", str(gop), "-q:v", "4",
                "-pix_fmt", "yuv420p", "-threads", "1"] + force
    return ["-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p", "-threads", "1"]


def escape_text(text):
    return text.replace("\\", "\\\\").replace(":", "\\:").replace("'", "\u2019").replace("%", "\\%")


def clock_filters(a, cam, start_utc, frames, width, height):
    """Burnt-in camera label and local clock. One drawtext per span of constant UTC
    offset, so that the clock jumps with the summer-time change like the recorder's."""
    fontsize = max(8, height // 14)
    total = float(frames / a.fps)
    spans = []
    edge = 0.0
    while edge < total:
        off = start_utc + dt.timedelta(seconds=edge)
        loc = off.astimezone(ZONE)
        # Next offset change within the span, found by hours (changes fall on whole hours).
        nxt = total
        probe = (off.replace(minute=0, second=0, microsecond=0) + dt.timedelta(hours=1))
        while (probe - start_utc).total_seconds() < total:
            if probe.astimezone(ZONE).utcoffset() != loc.utcoffset():
                nxt = (probe - start_utc).total_seconds()
                break
            probe += dt.timedelta(hours=1)
        midnight = loc.replace(hour=0, minute=0, second=0, microsecond=0)
        clock_offset = (loc - midnight).total_seconds() - edge
        spans.append((edge, nxt, clock_offset, loc.strftime("%Y-%m-%d")))
        edge = nxt
    out = []
    for begin, end, clock_offset, date_text in spans:
        label = escape_text("CAM %d  %s  " % (cam, date_text))
        text = "%s%%{pts\\:hms\\:%d}" % (label, int(round(clock_offset)))
        f = ("drawtext=fontfile=%s:fontsize=%d:fontcolor=white:box=1:boxcolor=black@0.6:"
             "x=(w-tw)/2:y=h-th-%d:text='%s'" % (FONT, fontsize, max(2, height // 30), text))
        if len(spans) > 1:
            f += ":enable='between(t\\,%.3f\\,%.3f)'" % (begin, end - 0.0005)
        out.append(f)
    if not os.path.exists(FONT):
        return []
    return out


def encode_video(a, cam, start_utc, frames, workdir, alarm_frames):
    """One ffmpeg run for a camera's whole span: the main stream, the second stream of
    the interleaved case, one preview per minute and the alarm snapshots."""
    fmt = CODECS[a.codec][1]
    minute_frames = int(60 * a.fps)
    # Cameras differ by a cheap mirror of the pattern (a hue shift costs as much as the encoder).
    chain = [["null"], ["hflip"], ["vflip"], ["hflip", "vflip"]][(cam - 1) % 4]
    chain.append("drawbox=x=0:y=0:w=iw/4:h=ih/3:color=%s:t=fill" % CAMERA_MARKS[(cam - 1) % len(CAMERA_MARKS)])
    chain = chain + clock_filters(a, cam, start_utc, frames, a.width, a.height)
    branches = ["enc", "pv"]
    if alarm_frames:
        branches.append("al")
    if a.edge == "interleaved":
        branches.append("sub")
    if a.second:
        branches.append("two")
    graph = "[0:v]%s,split=%d%s" % (",".join(chain), len(branches), "".join("[%s]" % b for b in branches))
    pw, ph = 160, max(2, (160 * a.height // a.width) // 2 * 2)
    graph += ";[pv]select='not(mod(n\\,%d))',scale=%d:%d[pvo]" % (minute_frames, pw, ph)
    outputs = []
    outputs += ["-map", "[enc]"] + codec_args(a.codec, a.gop, minute_frames, a.threads) + ["-f", fmt, str(workdir / "main.bin")]
    outputs += ["-map", "[pvo]", "-fps_mode", "passthrough", "-c:v", "mjpeg", "-q:v", "6",
                "-pix_fmt", "yuvj420p", "-f", "image2", str(workdir / "pv_%05d.jpg")]
    if alarm_frames:
        sel = "+".join("eq(n\\,%d)" % n for n in alarm_frames)
        graph += ";[al]select='%s',split=2[alf][alt0];[alt0]scale=%d:%d[alt]" % (sel, pw, ph)
        outputs += ["-map", "[alf]", "-fps_mode", "passthrough", "-c:v", "mjpeg", "-q:v", "4",
                    "-pix_fmt", "yuvj420p", "-f", "image2", str(workdir / "al_%03d.jpg")]
        outputs += ["-map", "[alt]", "-fps_mode", "passthrough", "-c:v", "mjpeg", "-q:v", "6",
                    "-pix_fmt", "yuvj420p", "-f", "image2", str(workdir / "at_%03d.jpg")]
    if a.edge == "interleaved":
        sw, sh = a.width // 4 * 2, a.height // 4 * 2
        graph += ";[sub]scale=%d:%d[subo]" % (sw, sh)
        outputs += ["-map", "[subo]"] + codec_args(a.codec, a.gop, minute_frames, a.threads) + ["-f", fmt, str(workdir / "sub.bin")]
    if a.second:
        # The whole span once more at the second size; minutes from the middle on take
        # their pictures from it. Each minute opens on a key frame with its parameter sets,
        # so the size changes cleanly between two files.
        graph += ";[two]scale=%d:%d[twoo]" % a.second
        outputs += ["-map", "[twoo]"] + codec_args(a.codec, a.gop, minute_frames, a.threads) + ["-f", fmt, str(workdir / "two.bin")]
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%s:duration=%d" % (a.width, a.height, a.fps,
                                                                              frames // a.fps),
           "-filter_complex", graph] + outputs
    run(cmd)
    main = packets(workdir / "main.bin", fmt, frames)
    sub = packets(workdir / "sub.bin", fmt, frames) if a.edge == "interleaved" else None
    if a.second:
        sub = packets(workdir / "two.bin", fmt, frames)
    previews = sorted(workdir.glob("pv_*.jpg"))
    alarms = list(zip(sorted(workdir.glob("al_*.jpg")), sorted(workdir.glob("at_*.jpg"))))
    return main, sub, previews, alarms


def packets(path, fmt, expected):
    """(offset, size, key) of each packet, as the raw demuxer's parser cuts the stream."""
    out = run(["ffprobe", "-v", "error", "-f", fmt, "-show_entries", "packet=size,flags",
               "-of", "csv=p=0", str(path)]).decode()
    result = []
    offset = 0
    for line in out.split():
        size, flags = line.split(",")[:2]
        size = int(size)
        result.append((offset, size, flags.startswith("K")))
        offset += size
    if offset != path.stat().st_size:
        raise GeneratorError("%s: packet sizes add up to %d, file holds %d bytes"
                             % (path.name, offset, path.stat().st_size))
    if len(result) != expected:
        raise GeneratorError("%s: %d packets for %d frames" % (path.name, len(result), expected))
    return result


def encode_audio(cam, seconds, workdir, cheap=False, boundaries=()):
    """AAC in MPEG-TS chunks of about one second: (start seconds, bytes, straddles) per chunk.
    A tone per camera with a beep every second, so that sync can be heard. The cheap
    form (large days) lets the muxer gather a chunk's frames into one PES packet.

    At each of the boundaries (seconds where one minute's file ends and the next one's
    begins) the AAC frame that straddles it becomes a chunk of its own, marked as
    straddling: recorders close a minute with that single frame."""
    adir = workdir / "audio"
    adir.mkdir()
    freq = 330 + 110 * ((cam - 1) % 6)
    rate, bitrate, mux = (8000, "8k", ["-segment_format_options", "max_delay=2000000"]) if cheap \
        else (16000, "32k", [])
    frame = 1024 / rate
    # A segment starts at the first frame at or after its cut time.
    cuts = []
    for t in range(1, seconds):
        if t in boundaries:
            cuts += [t - frame + 0.001, t + 0.001]
        else:
            cuts.append(t)
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
         "-i", "sine=frequency=%d:beep_factor=4:sample_rate=%d:duration=%d" % (freq, rate, seconds),
         "-ac", "1", "-c:a", "aac", "-b:a", bitrate, "-f", "segment",
         "-segment_times", ",".join("%.3f" % c for c in cuts),
         "-segment_format", "mpegts"] + mux + ["-segment_list", str(adir / "list.csv"),
         "-segment_list_type", "csv", str(adir / "a%06d.ts")])
    chunks = []
    for line in (adir / "list.csv").read_text().splitlines():
        name, start = line.split(",")[:2]
        start = float(start)
        if start >= seconds:
            continue  # the encoder's tail beyond the span
        straddles = any(b - frame < start <= b + 0.0005 for b in boundaries)
        chunks.append((start, (adir / name).read_bytes(), straddles))
    return chunks


def minute_audio(chunks, lo):
    """The blocks of the minute that starts lo seconds into the audio: (seconds from the
    minute's start, bytes). As recorders write them: the frame that straddles the end of
    the minute closes it in a block of its own, stamped at the next minute's start, and
    the next minute's first block is stamped at that start too, so that by block time
    plus frames the two share one time."""
    blocks = []
    for start, data, straddles in chunks:
        if straddles:
            if lo < start <= lo + 60:
                blocks.append((60.0, data))
        elif lo <= start < lo + 60:
            blocks.append((start - lo, data))
    blocks.sort(key=lambda b: b[0])
    if any(straddles and lo - 1 < start <= lo for start, _, straddles in chunks) and blocks:
        blocks[0] = (0.0, blocks[0][1])
    return blocks


# ----------------------------------------------------------------------------
# Writing
# ----------------------------------------------------------------------------

class Writer:
    def __init__(self, root: Path, final_root: Path, a, cipher):
        self.root = root
        self.final_root = final_root
        self.a = a
        self.cipher = cipher
        self.newline = "\r\n" if a.edge == "crlf" else "\n"

    def path(self, minute: Minute, name=None):
        d = self.root / minute.day / (minute.hms if self.a.layout == "minute" else minute.hour_dir)
        d.mkdir(parents=True, exist_ok=True)
        return d / name if name else d

    def write_video(self, cam, minute, stamps, first, main_data, main_pk, sub_data=None, sub_pk=None):
        codec_text = CODECS[self.a.codec][0]
        lines = []
        body = bytearray()
        for i, ts in enumerate(stamps):
            off, size, key = main_pk[first + i]
            lines.append("%s:video1:%s:%d:%d:%d" % (ts, codec_text, i, 1 if key else 0, size))
            body += main_data[off:off + size]
            if sub_pk is not None:
                off2, size2, key2 = sub_pk[first + i]
                lines.append("%s:video2:%s:%d:%d:%d" % (ts, codec_text, i, 1 if key2 else 0, size2))
                body += sub_data[off2:off2 + size2]
        if self.a.edge == "bad-date" and cam == 1 and minute.index == 0 and len(lines) > 3:
            # Month 13: readers must skip this line, and it takes no bytes of the data file.
            ts = lines[3].split(":")[0]
            lines.insert(3, "%s13%s:video1:%s:3:0:4242" % (ts[:4], ts[6:], codec_text))
        if self.a.edge == "bad-size" and cam == 1 and minute.index == self.a.minutes // 2:
            # A third of the way into the minute, one line claims more bytes than the
            # whole data file holds; the data file itself is whole.
            k = len(lines) // 3
            fields = lines[k].split(":")
            lines[k] = ":".join(fields[:-1] + [str(IMPOSSIBLE_SIZE)])
        base = minute.base(cam)
        self.path(minute, base + ".zrvideo").write_bytes(bytes(body))
        self.path(minute, base + ".zrseek").write_bytes((self.newline.join(lines) + self.newline).encode())

    def write_audio(self, cam, minute, chunk_list):
        lines = []
        body = bytearray()
        for ts, data in chunk_list:
            lines.append("%s:audio1:aac:%d" % (ts, len(data)))
            body += data
        if not lines:
            return
        base = minute.base(cam)
        self.path(minute, base + ".zraudio").write_bytes(bytes(body))
        self.path(minute, base + ".zraudioseek").write_bytes((self.newline.join(lines) + self.newline).encode())

    def write_enciphered(self, path: Path, value):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(self.cipher.encipher(compact_json(value)))


def plan_events(rng, minute_count, total_frames):
    """Alarm and tag moments of one camera's day: frame numbers within the span."""
    n_alarms = min(3, max(1, minute_count // 4))
    n_tags = min(2, max(1, minute_count // 5))
    alarms = sorted(rng.sample(range(total_frames), min(n_alarms, total_frames)))
    tags = sorted(rng.sample(range(total_frames), min(n_tags, total_frames)))
    return alarms, tags, [rng.randint(1, 9999) for _ in alarms]


def make_camera_day(a, w: Writer, cam, day_index, rng_seed, workroot):
    rng = random.Random(rng_seed)
    start_utc = day_start_utc(a, day_index)
    minute_frames = int(60 * a.fps)
    minutes = [Minute(m, start_utc + dt.timedelta(minutes=m)) for m in range(a.minutes)]
    # When clocks go back an hour, local minute names come twice; the folder layout
    # cannot hold both recordings, so refuse rather than overwrite the first.
    seen = set()
    for m in minutes:
        if (m.day, m.hms) in seen:
            raise GeneratorError("minute %s %s occurs twice (clocks go back): choose another span"
                                 % (m.day, m.hms))
        seen.add((m.day, m.hms))
    total_frames = a.minutes * minute_frames
    alarm_frames, tag_frames, alarm_ids = plan_events(rng, len(minutes), total_frames)
    workdir = Path(tempfile.mkdtemp(prefix="c%d_d%d_" % (cam, day_index), dir=workroot))

    encoded_frames = minute_frames if a.large_day else total_frames
    enc_alarms = [f % encoded_frames for f in alarm_frames]
    # Duplicated frame numbers give one snapshot; keep the mapping by value.
    uniq_alarms = sorted(set(enc_alarms))
    main_pk, sub_pk, previews, alarm_imgs = encode_video(a, cam, start_utc, encoded_frames, workdir, uniq_alarms)
    main_data = (workdir / "main.bin").read_bytes()
    sub_data = (workdir / ("two.bin" if a.second else "sub.bin")).read_bytes() if sub_pk else None
    # A large day records sound on its first camera only, which keeps it cheap on disk.
    with_audio = not a.no_audio and (cam == 1 or not a.large_day)
    # A large day reuses one minute of sound for every minute: no minute follows another there.
    boundaries = () if a.large_day else tuple(60 * k for k in range(1, a.minutes))
    chunks = encode_audio(cam, int(encoded_frames // a.fps), workdir, a.large_day,
                          boundaries) if with_audio else []

    for m in minutes:
        first = 0 if a.large_day else m.index * minute_frames
        stamps = frame_stamps(m.start_utc, 0, minute_frames, a.fps)
        if a.second and m.index >= a.minutes // 2:
            w.write_video(cam, m, stamps, first, sub_data, sub_pk)
        elif a.second:
            w.write_video(cam, m, stamps, first, main_data, main_pk)
        else:
            w.write_video(cam, m, stamps, first, main_data, main_pk, sub_data, sub_pk)
        if chunks:
            lo = 0 if a.large_day else m.index * 60
            w.write_audio(cam, m, [(local_text(m.start_utc + dt.timedelta(seconds=s)), d)
                                   for s, d in minute_audio(chunks, lo)])
        pv = previews[0 if a.large_day else m.index]
        shutil.copyfile(pv, w.path(m, m.base(cam) + "_preview.jpg"))

    def moment(frame):
        m = minutes[frame // minute_frames]
        t = m.start_utc + dt.timedelta(milliseconds=(frame % minute_frames) * 1000 // a.fps)
        return m, t.astimezone(ZONE)

    for k, frame in enumerate(alarm_frames):
        m, loc = moment(frame)
        name = "%d_%d_%s" % (cam, alarm_ids[k], loc.strftime("%Y%m%d_%H%M%S"))
        full, thumb = alarm_imgs[uniq_alarms.index(frame % encoded_frames)]
        shutil.copyfile(full, w.path(m, name + ".jpg"))
        shutil.copyfile(thumb, w.path(m, name + "-thumb.jpg"))

    for k, frame in enumerate(tag_frames):
        m, loc = moment(frame)
        stamp = loc.strftime("%Y%m%d%H%M%S")
        created = (loc + dt.timedelta(minutes=2)).strftime("%Y%m%d%H%M%S")
        tag = {
            "tag_id": "%d-%s-%d" % (cam, stamp, k + 1),
            "tag_datetime": stamp,
            "tag_cam_id": cam,
            "tag_user_id": "admin",
            "tag_name": rng.choice(TAG_NAMES),
            "tag_created_at": created,
            "tag_description": rng.choice(TAG_DESCRIPTIONS),
            "file_encoded_at": created,
        }
        w.write_enciphered(w.path(m, "%d_%s_%s_%d.zrtag" % (cam, m.ymd, loc.strftime("%H%M%S"), k + 1)), tag)
        if k == 0:
            # Base64 of the old form carries "+" and "/", which lie outside the 62-character
            # alphabet: pick the description so that this line holds both.
            for description in OLD_TAG_DESCRIPTIONS:
                fields = ["cam_id=%d" % cam, "user_id=operateur", "id=%d-%s-old" % (cam, stamp),
                          "datetime=%s" % stamp, "name=Ancien marqueur", "created_at=%s" % created,
                          "description=%s" % description, "encoded_at=%s" % created]
                scrambled = w.cipher.scramble("|".join(fields))
                if "+" in scrambled and "/" in scrambled:
                    break
            line = "1_%s" % scrambled
            w.path(m, "%d_%s_%s_old.zrtag" % (cam, m.ymd, loc.strftime("%H%M%S"))).write_bytes(
                (line + w.newline).encode())

    shutil.rmtree(workdir, ignore_errors=True)
    return {m.day for m in minutes}


def apply_defects(a, root: Path):
    if a.edge == "truncated-data":
        victim = sorted(root.glob("*/*/1_*.zrvideo"))[-1]
        data = victim.read_bytes()
        victim.write_bytes(data[: max(1, len(data) * 3 // 5)])
    elif a.edge == "missing-seek":
        seeks = sorted(root.glob("*/*/1_*.zrseek"))
        seeks[len(seeks) // 2].unlink()
    elif a.edge in ("empty-data", "empty-seek"):
        # The middle minute: recordings on both sides of it stay whole.
        suffix = ".zrvideo" if a.edge == "empty-data" else ".zrseek"
        victims = sorted(root.glob("*/*/1_*" + suffix))
        victims[len(victims) // 2].write_bytes(b"")


def counted_files(day_dir: Path):
    """Files that a day's hash list names: everything but the day list, the hash list
    itself, the day index and its cache, and anything hidden."""
    out = []
    for dirpath, dirnames, filenames in os.walk(day_dir):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        for f in sorted(filenames):
            if f in ("index.zrnfo", "hash.json", "zrvideoindex.json") or f.startswith("zrindex_cache") \
                    or f.startswith("."):
                continue
            out.append(Path(dirpath) / f)
    return out


def write_day_side_files(a, w: Writer, day: str, names):
    day_dir = w.root / day
    first_minute = min(p.name for p in day_dir.iterdir() if p.is_dir())
    cameras = [{"cam_id": cam, "cam_name": names[cam]} for cam in range(1, a.cameras + 1)]
    # The last camera named only by the hour directories' lists, as a recorder leaves a
    # camera added during the day.
    day_listed = cameras[:-1] if a.edge == "hour-list-name" else cameras
    w.write_enciphered(day_dir / "index.zrnfo", {"cameras": day_listed})
    for c in day_listed:
        w.write_enciphered(day_dir / ("%d_camera.zrnfo" % c["cam_id"]), c)
        line = "%d_%s" % (c["cam_id"], w.cipher.scramble("id=%d|name=%s" % (c["cam_id"], c["cam_name"])))
        (day_dir / first_minute / ("%d_camera_old.zrnfo" % c["cam_id"])).write_bytes((line + w.newline).encode())
    if a.layout == "hour":
        # Recorders also keep, in each hour directory, a list of each camera that
        # recorded in that hour.
        for hour in sorted(p for p in day_dir.iterdir() if p.is_dir()):
            for c in cameras:
                if any(hour.glob("%d_*.zrvideo" % c["cam_id"])):
                    w.write_enciphered(hour / ("%d_camera.zrnfo" % c["cam_id"]), c)


def write_hash_list(w: Writer, day: str):
    day_dir = w.root / day
    final_day = w.final_root / day
    entries = []
    for f in counted_files(day_dir):
        rel = f.relative_to(day_dir).as_posix()
        h = hashlib.sha256()
        with open(f, "rb") as fh:
            for block in iter(lambda: fh.read(1 << 20), b""):
                h.update(block)
        entries.append({"file": f.name, "absolutepath": (final_day / rel).as_posix(),
                        "path": rel, "sha256": h.hexdigest()})
    w.write_enciphered(day_dir / "hash.json", entries)


def generate(a):
    global ZONE
    ZONE = recorder_zone(a)
    out = Path(a.out).absolute()
    out.mkdir(parents=True, exist_ok=True)
    name = folder_name(a)
    final_root = out / name
    cipher = FileCipher(*read_cipher_settings())
    workroot = Path(tempfile.mkdtemp(prefix=".zrsample-", dir=out))
    try:
        root = workroot / name
        root.mkdir()
        w = Writer(root, final_root, a, cipher)
        rng = random.Random(a.seed)
        pool_names = CAMERA_NAMES[:]
        rng.shuffle(pool_names)
        names = {cam: (pool_names[cam - 1] if cam <= len(pool_names) else "Caméra %d" % cam)
                 for cam in range(1, a.cameras + 1)}
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, (os.cpu_count() or 4))) as ex:
            for day_index in range(a.days):
                for cam in range(1, a.cameras + 1):
                    seed = rng.randrange(1 << 30)
                    jobs.append(ex.submit(make_camera_day, a, w, cam, day_index, seed, workroot))
            for done, job in enumerate(concurrent.futures.as_completed(jobs), 1):
                job.result()
                if a.progress:
                    print("zrsample: %d of %d camera days written" % (done, len(jobs)), file=sys.stderr,
                          flush=True)
            days = set().union(*[j.result() for j in jobs])
        apply_defects(a, root)
        for day in sorted(days):
            write_day_side_files(a, w, day, names)
            write_hash_list(w, day)
        if final_root.exists():
            shutil.rmtree(final_root)
        os.rename(root, final_root)
    finally:
        shutil.rmtree(workroot, ignore_errors=True)
    return final_root


def main(argv=None):
    a = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        path = generate(a)
    except (GeneratorError, OSError) as e:
        print("zrsample: %s" % e, file=sys.stderr)
        return 1
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
