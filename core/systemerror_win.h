#pragma once

#include <QString>

#include <windows.h>

namespace quindrel {

// Windows' own words for an error code from GetLastError(), in the user's
// language ("Access is denied."), without the closing full stop and line
// end; the number where Windows has no words for it.
[[nodiscard]] inline QString systemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    if (text) ::LocalFree(text);
    while (out.endsWith(QLatin1Char('.'))) out.chop(1);
    if (out.isEmpty()) out = QStringLiteral("error %1").arg(code);
    return out;
}

}  // namespace quindrel
