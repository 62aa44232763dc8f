#!/usr/bin/env python3
"""Checks VXLPMON.dll's export and import tables as objdump -p shows them.

Exports: exactly DllEntryPoint (ordinal 1) and InitializeMonitorEx (ordinal 2).
Imports: QPXDLL32.dll by ordinal 666 alone, otherwise only functions of the system
DLLs that a stock Windows 95 has (no C runtime DLL of any kind).
"""
import re
import subprocess
import sys

EXPORTS = {1: "DllEntryPoint", 2: "InitializeMonitorEx"}

WIN95_FUNCTIONS = {
    "KERNEL32.DLL": {
        "CloseHandle", "CreateFileA", "DeleteCriticalSection", "EnterCriticalSection",
        "GetCurrentThreadId", "GetFileAttributesA", "GetLastError",
        "InitializeCriticalSection", "LeaveCriticalSection", "LocalAlloc", "LocalFree",
        "OutputDebugStringA", "SetLastError", "TlsAlloc", "TlsFree", "TlsGetValue",
        "TlsSetValue", "WriteFile",
    },
    "USER32.DLL": {
        "CallNextHookEx", "KillTimer", "LoadStringA", "MessageBoxA", "SetForegroundWindow",
        "SetTimer", "SetWindowsHookExA", "UnhookWindowsHookEx",
    },
    "ADVAPI32.DLL": {"RegCloseKey", "RegEnumKeyA", "RegOpenKeyA", "RegQueryValueExA"},
    "WINSPOOL.DRV": {"ClosePrinter", "GetPrinterA", "OpenPrinterA", "SetPrinterA"},
}
QPX = "QPXDLL32.DLL"


def parse(text):
    exports, imports = {}, {}
    base, dll, section = None, None, None
    for line in text.splitlines():
        m = re.match(r"Export Address Table -- Ordinal Base (\d+)", line)
        if m:
            base, section = int(m.group(1)), "eat"
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll, section = m.group(1).upper(), "imports"
            imports.setdefault(dll, set())
            continue
        if not line.strip():
            section, dll = None, None
            continue
        if section == "names":
            m = re.match(r"\s*\[\s*(\d+)\] (\S+)$", line)
            if m:
                exports[base + int(m.group(1))] = m.group(2)
        elif section == "eat":
            m = re.match(r"\s*\[\s*\d+\] \+base\[\s*(\d+)\]", line)
            if m:
                exports.setdefault(int(m.group(1)), None)
        elif section == "imports":
            m = re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)", line)
            if m:
                name = m.group(2)
                imports[dll].add(f"ordinal {m.group(1)}" if name == "<none>" else name)
    return exports, imports


def main():
    objdump, dll_path = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-p", dll_path], check=True, capture_output=True,
                          text=True).stdout
    exports, imports = parse(text)
    faults = []
    if exports != EXPORTS:
        faults.append(f"exports {exports}, expected {EXPORTS}")
    if imports.get(QPX) != {"ordinal 666"}:
        faults.append(f"{QPX} imports {imports.get(QPX)}, expected ordinal 666 only")
    for dll, functions in sorted(imports.items()):
        if dll == QPX:
            continue
        allowed = WIN95_FUNCTIONS.get(dll)
        if allowed is None:
            faults.append(f"imports from {dll}, which is not a system DLL of Windows 95")
        elif functions - allowed:
            faults.append(f"{dll}: unexpected imports {sorted(functions - allowed)}")
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print(f"exports {exports}; imports from {sorted(imports)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
