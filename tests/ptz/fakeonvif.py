#!/usr/bin/env python3
"""A fake ONVIF device on 127.0.0.1 for the ONVIF driver's tests.

It answers the device, media (1 and 2), PTZ and imaging operations the driver uses,
keeps presets, checks every request's WS-Security UsernameToken digest on its own
(SHA-1 over nonce, Created and password, Created within a minute of the device's own
clock, which runs --clock-offset seconds away from this machine's), and records every
request. Profiles: media2 (Media2, Media1, PTZ, imaging), media1 (Media1 and PTZ),
noptz (Media2 only), nogetservices (GetServices unknown: GetCapabilities instead).
Control paths (no authentication):
  GET  /__control/requests   recorded requests as JSON
  POST /__control/reset      forget requests and behaviours
  POST /__control/behaviour  {"Operation": {"fault": "ter:Code", "reason": "...", "empty": true,
                              "html": true, "delay_ms": n, "status": n, "times": n}}
Prints "PORT <n>" once listening.
"""
import argparse
import base64
import datetime
import hashlib
import http.server
import json
import os
import re
import sys
import threading
import time
import xml.etree.ElementTree as ET

from fakecamera import Server

NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
    "tds": "http://www.onvif.org/ver10/device/wsdl",
    "trt": "http://www.onvif.org/ver10/media/wsdl",
    "tr2": "http://www.onvif.org/ver20/media/wsdl",
    "tptz": "http://www.onvif.org/ver20/ptz/wsdl",
    "timg": "http://www.onvif.org/ver20/imaging/wsdl",
    "tt": "http://www.onvif.org/ver10/schema",
    "ter": "http://www.onvif.org/ver10/error",
}
ENV_OPEN = ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope ' +
            " ".join('xmlns:%s="%s"' % (k, v) for k, v in NS.items() if k not in ("wsse", "wsu")) +
            '><s:Body>')
ENV_CLOSE = "</s:Body></s:Envelope>"
SPACES = "http://www.onvif.org/ver10/tptz/"


def esc(t):
    return (t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


class Device:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.requests = []
        self.behaviour = {}
        self.presets = {"1": "Entrance", "2": "Preset2"}
        self.next_preset = 3
        self.position = (0.0, 0.0, 0.0)
        self.seen_nonces = set()

    def now(self):
        return datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=self.args.clock_offset)

    def base(self, port):
        host = self.args.advertise_host or "127.0.0.1"
        return "http://%s:%d/onvif/" % (host, port)

    # -- WS-Security, checked independently of the driver's code --
    def check_security(self, root):
        sec = root.find("s:Header/wsse:Security/wsse:UsernameToken", NS)
        if sec is None:
            return "no UsernameToken"
        user = sec.findtext("wsse:Username", default="", namespaces=NS)
        digest = sec.findtext("wsse:Password", default="", namespaces=NS)
        nonce_b64 = sec.findtext("wsse:Nonce", default="", namespaces=NS)
        created = sec.findtext("wsu:Created", default="", namespaces=NS)
        if user != self.args.user:
            return "unknown user %r" % user
        try:
            nonce = base64.b64decode(nonce_b64)
        except Exception:
            return "bad nonce"
        expected = base64.b64encode(hashlib.sha1(nonce + created.encode() + self.args.password.encode())
                                    .digest()).decode()
        if digest != expected:
            return "digest mismatch"
        try:
            stamp = datetime.datetime.strptime(created[:19], "%Y-%m-%dT%H:%M:%S").replace(
                tzinfo=datetime.timezone.utc)
        except ValueError:
            return "bad Created %r" % created
        if abs((stamp - self.now()).total_seconds()) > 60:
            return "Created %s too far from the device clock" % created
        with self.lock:
            if nonce_b64 in self.seen_nonces:
                return "nonce replayed"
            self.seen_nonces.add(nonce_b64)
        return None

    # -- operations --
    def services_table(self, port):
        b = self.base(port)
        table = [("tds", "device_service")]
        if self.args.profile in ("media2", "media1", "noptz", "nogetservices"):
            if self.args.profile != "noptz":
                table.append(("trt", "media_service"))
            if self.args.profile in ("media2", "noptz"):
                table.append(("tr2", "media2_service"))
            if self.args.profile != "noptz":
                table.append(("tptz", "ptz_service"))
            if self.args.profile == "media2":
                table.append(("timg", "imaging_service"))
        return [(NS[k], b + path) for k, path in table]

    def answer(self, op, root, port):
        body = root.find("s:Body", NS)[0]
        text = lambda path: (body.findtext(path, default="", namespaces=NS) or "").strip()
        if op == "GetSystemDateAndTime":
            n = self.now()
            return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
                    "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC</tt:TZ></tt:TimeZone>"
                    "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
                    "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
                    "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
                    % (n.hour, n.minute, n.second, n.year, n.month, n.day))
        if op == "GetServices":
            if self.args.profile == "nogetservices":
                return self.fault("ter:ActionNotSupported", "GetServices is not supported")
            return ("<tds:GetServicesResponse>" + "".join(
                "<tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s</tds:XAddr><tds:Version>"
                "<tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>" % (ns, addr)
                for ns, addr in self.services_table(port)) + "</tds:GetServicesResponse>")
        if op == "GetCapabilities":
            b = self.base(port)
            ptz = "<tt:PTZ><tt:XAddr>%sptz_service</tt:XAddr></tt:PTZ>" % b if self.args.profile != "noptz" else ""
            return ("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                    "<tt:Device><tt:XAddr>%sdevice_service</tt:XAddr></tt:Device>"
                    "<tt:Media><tt:XAddr>%smedia_service</tt:XAddr><tt:StreamingCapabilities>"
                    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
                    "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>%s"
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>" % (b, b, ptz))
        if op == "GetDeviceInformation":
            return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Fake</tds:Manufacturer><tds:Model>PTZ</tds:Model>"
                    "<tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>1</tds:SerialNumber>"
                    "<tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>")
        if op == "GetScopes":
            return "<tds:GetScopesResponse/>"
        if op == "GetVideoSources":
            return ('<trt:GetVideoSourcesResponse><trt:VideoSources token="VS_1"><tt:Framerate>25</tt:Framerate>'
                    '<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>'
                    '</trt:VideoSources></trt:GetVideoSourcesResponse>')
        if op == "GetProfiles":
            ptzconf = ('<tt:PTZConfiguration token="PTZCFG"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>'
                       '<tt:NodeToken>NODE_1</tt:NodeToken></tt:PTZConfiguration>') if self.args.profile != "noptz" else ""
            if root.find("s:Body/tr2:GetProfiles", NS) is not None:
                ptz2 = ('<tr2:PTZ token="PTZCFG"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>'
                        '<tt:NodeToken>NODE_1</tt:NodeToken></tr2:PTZ>') if self.args.profile != "noptz" else ""
                return ('<tr2:GetProfilesResponse><tr2:Profiles token="Profile_1" fixed="true"><tr2:Name>main</tr2:Name>'
                        '<tr2:Configurations><tr2:VideoSource token="VSC_1"><tt:Name>vs</tt:Name><tt:UseCount>1</tt:UseCount>'
                        '<tt:SourceToken>VS_1</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/>'
                        '</tr2:VideoSource>%s</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>' % ptz2)
            return ('<trt:GetProfilesResponse><trt:Profiles token="Profile_1" fixed="true"><tt:Name>main</tt:Name>'
                    '<tt:VideoSourceConfiguration token="VSC_1"><tt:Name>vs</tt:Name><tt:UseCount>1</tt:UseCount>'
                    '<tt:SourceToken>VS_1</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/>'
                    '</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token="VEC_1"><tt:Name>enc</tt:Name>'
                    '<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>%s'
                    '</trt:Profiles></trt:GetProfilesResponse>' % ptzconf)
        if op in ("GetNodes", "GetNode"):
            node = ('<tptz:PTZNode token="NODE_1" FixedHomePosition="false"><tt:Name>node</tt:Name><tt:SupportedPTZSpaces>'
                    '<tt:AbsolutePanTiltPositionSpace><tt:URI>%sPanTiltSpaces/PositionGenericSpace</tt:URI>'
                    '<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max>'
                    '</tt:YRange></tt:AbsolutePanTiltPositionSpace>'
                    '<tt:ContinuousPanTiltVelocitySpace><tt:URI>%sPanTiltSpaces/VelocityGenericSpace</tt:URI>'
                    '<tt:XRange><tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max></tt:XRange><tt:YRange><tt:Min>-0.25</tt:Min>'
                    '<tt:Max>0.25</tt:Max></tt:YRange></tt:ContinuousPanTiltVelocitySpace>'
                    '<tt:ContinuousZoomVelocitySpace><tt:URI>%sZoomSpaces/VelocityGenericSpace</tt:URI>'
                    '<tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:ContinuousZoomVelocitySpace>'
                    '</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>64</tt:MaximumNumberOfPresets>'
                    '<tt:HomeSupported>false</tt:HomeSupported></tptz:PTZNode>' % (SPACES, SPACES, SPACES))
            tag = "GetNodesResponse" if op == "GetNodes" else "GetNodeResponse"
            inner = node if op == "GetNodes" else node.replace("tptz:PTZNode", "tptz:PTZNode", 1)
            return "<tptz:%s>%s</tptz:%s>" % (tag, inner, tag)
        if op == "GetPresets":
            with self.lock:
                items = sorted(self.presets.items(), key=lambda kv: int(kv[0]) if kv[0].isdigit() else 0)
            return "<tptz:GetPresetsResponse>" + "".join(
                '<tptz:Preset token="%s"><tt:Name>%s</tt:Name></tptz:Preset>' % (esc(t), esc(n)) for t, n in items
            ) + "</tptz:GetPresetsResponse>"
        if op == "SetPreset":
            name = text("tptz:PresetName")
            with self.lock:
                token = str(self.next_preset)
                self.next_preset += 1
                self.presets[token] = name
            return "<tptz:SetPresetResponse><tptz:PresetToken>%s</tptz:PresetToken></tptz:SetPresetResponse>" % token
        if op == "RemovePreset":
            token = text("tptz:PresetToken")
            with self.lock:
                if token not in self.presets:
                    return self.fault("ter:NoEntity", "No such preset")
                del self.presets[token]
            return "<tptz:RemovePresetResponse/>"
        if op == "GotoPreset":
            token = text("tptz:PresetToken")
            with self.lock:
                if token not in self.presets:
                    return self.fault("ter:NoEntity", "No such preset")
            return "<tptz:GotoPresetResponse/>"
        if op == "GetStatus":
            x, y, z = self.position
            return ('<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x="%g" y="%g" space="%s'
                    'PanTiltSpaces/PositionGenericSpace"/><tt:Zoom x="%g"/></tt:Position><tt:MoveStatus>'
                    '<tt:PanTilt>IDLE</tt:PanTilt><tt:Zoom>IDLE</tt:Zoom></tt:MoveStatus><tt:UtcTime>%s</tt:UtcTime>'
                    '</tptz:PTZStatus></tptz:GetStatusResponse>' % (x, y, SPACES, z, self.now().strftime("%Y-%m-%dT%H:%M:%SZ")))
        if op in ("ContinuousMove", "RelativeMove", "AbsoluteMove", "Stop", "GotoHomePosition"):
            if op == "AbsoluteMove":
                pt = body.find("tptz:Position/tt:PanTilt", NS)
                zm = body.find("tptz:Position/tt:Zoom", NS)
                self.position = (float(pt.get("x", 0)) if pt is not None else 0.0,
                                 float(pt.get("y", 0)) if pt is not None else 0.0,
                                 float(zm.get("x", 0)) if zm is not None else 0.0)
            prefix = "timg" if root.find("s:Body/timg:" + op, NS) is not None else "tptz"
            return "<%s:%sResponse/>" % (prefix, op)
        if op in ("Move", "SetImagingSettings"):
            return "<timg:%sResponse/>" % op
        if op == "GetImagingSettings":
            return ("<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Focus><tt:AutoFocusMode>AUTO"
                    "</tt:AutoFocusMode></tt:Focus></timg:ImagingSettings></timg:GetImagingSettingsResponse>")
        if op == "GetMoveOptions":
            return ("<timg:GetMoveOptionsResponse><timg:MoveOptions><tt:Relative><tt:Distance><tt:Min>-7</tt:Min>"
                    "<tt:Max>7</tt:Max></tt:Distance><tt:Speed><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Speed>"
                    "</tt:Relative></timg:MoveOptions></timg:GetMoveOptionsResponse>")
        # Anything else an ONVIF client may ask: an empty answer of the right name.
        prefix = body.tag.split("}")[0].strip("{")
        short = {v: k for k, v in NS.items()}.get(prefix, "tds")
        return "<%s:%sResponse/>" % (short, op)

    def fault(self, code, reason):
        return ("FAULT", '<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>%s</s:Value></s:Subcode>'
                '</s:Code><s:Reason><s:Text xml:lang="en">%s</s:Text></s:Reason></s:Fault>' % (code, esc(reason)))


def make_handler(device):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send(self, status, body, ctype="application/soap+xml; charset=utf-8"):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/__control/requests":
                with device.lock:
                    return self.send(200, json.dumps(device.requests), "application/json")
            self.send(404, "not found", "text/plain")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            raw = self.rfile.read(length).decode("utf-8", "replace")
            if self.path.startswith("/__control/"):
                with device.lock:
                    if self.path == "/__control/reset":
                        device.requests = []
                        device.behaviour = {}
                    elif self.path == "/__control/behaviour":
                        device.behaviour.update(json.loads(raw or "{}"))
                return self.send(200, "{}", "application/json")
            record = {"path": self.path, "body": raw, "content_type": self.headers.get("Content-Type", ""),
                      "time": time.time()}
            try:
                root = ET.fromstring(raw)
                op = root.find("s:Body", NS)[0].tag.split("}")[-1]
            except Exception as e:
                record.update(op="?", auth="unparsable: %s" % e)
                with device.lock:
                    device.requests.append(record)
                return self.send(400, ENV_OPEN + device.fault("ter:WellFormed", "bad XML")[1] + ENV_CLOSE)
            record["op"] = op
            problem = None if op == "GetSystemDateAndTime" else device.check_security(root)
            record["auth"] = problem or "ok"
            with device.lock:
                device.requests.append(record)
                rule = device.behaviour.get(op)
                if rule and rule.get("times", 1) != 0:
                    if "times" in rule:
                        rule["times"] -= 1
                else:
                    rule = None
            if problem:
                return self.send(400, ENV_OPEN + device.fault("ter:NotAuthorized", "Sender not authorized: " + problem)[1]
                                 + ENV_CLOSE)
            if rule:
                if rule.get("delay_ms"):
                    time.sleep(rule["delay_ms"] / 1000.0)
                if rule.get("empty"):
                    return self.send(rule.get("status", 200), "")
                if rule.get("raw"):
                    return self.send(rule.get("status", 200), rule["raw"])
                if rule.get("html"):
                    return self.send(rule.get("status", 200), "<html><body>Error</body></html>", "text/html")
                if rule.get("fault"):
                    return self.send(rule.get("status", 400), ENV_OPEN + device.fault(
                        rule["fault"], rule.get("reason", "refused"))[1] + ENV_CLOSE)
            result = device.answer(op, root, self.server.server_address[1])
            if isinstance(result, tuple):
                return self.send(400, ENV_OPEN + result[1] + ENV_CLOSE)
            self.send(200, ENV_OPEN + result + ENV_CLOSE)

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--profile", default="media2", choices=["media2", "media1", "noptz", "nogetservices"])
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="secret")
    p.add_argument("--clock-offset", type=int, default=0)
    p.add_argument("--advertise-host", default="")
    args = p.parse_args()
    server = Server(("127.0.0.1", 0), make_handler(Device(args)))
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
