/*
 * Builds the strings that tie a console's pipes to one Windows account: a pipe path, a lock name
 * and a security descriptor. Each of them embeds the SID of the account the process runs under, so
 * consoles of different users get different names.
 */
#include "scripting/pipenames.h"

#include "scripting/busnames.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace quindrel {

QString currentUserSid() {
    static const QString sid = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return QString();
        // This call passes no buffer and is expected to fail, leaving the needed byte count in
        // size. A failure at either step gives an empty string, which stays cached for the
        // process.
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        QString text;
        wchar_t* string = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &string)) {
            text = QString::fromWCharArray(string);
            ::LocalFree(string);
        }
        ::CloseHandle(token);
        return text;
    }();
    return sid;
}

QString pipePathOf(const QString& consoleName) {
    return QStringLiteral("\\\\.\\pipe\\%1@%2").arg(consoleName, currentUserSid());
}

QString firstConsoleLock() {
    return QStringLiteral("Local\\%1@%2").arg(QLatin1String(ServiceName), currentUserSid());
}

// Protected (P): nothing inherited from the folder or the session's
// defaults joins the user's one entry, GENERIC_ALL.
QString userOnlySddl() {
    const QString sid = currentUserSid();
    return QStringLiteral("O:%1D:P(A;;GA;;;%1)").arg(sid);
}

}  // namespace quindrel
