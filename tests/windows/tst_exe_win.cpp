// quindrel.exe as Windows sees it: its icon at every size from 16 to 256
// pixels, its version information in the About dialog's words, and its
// manifest; and the About dialog's address, the README beside the program.
// Read back through Windows' own calls, under Wine in the Windows build.
#include "about/form2.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QXmlStreamReader>

#include <windows.h>

#include <memory>

using namespace quindrel;

namespace {

// The program as the build made it, by its Windows name.
QString programPath() {
    return QStringLiteral("Z:") + QDir::toNativeSeparators(QStringLiteral(QUINDREL_EXE));
}

QByteArray resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = ::FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    return data ? QByteArray(static_cast<const char*>(data), ::SizeofResource(module, found))
                : QByteArray();
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

QString aboutText(Form2& about, const char* label) {
    auto* l = about.findChild<QLabel*>(QString::fromLatin1(label));
    return l ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : QString();
}

}  // namespace

class ExeWinTest : public QObject {
    Q_OBJECT
private:
    HMODULE m_exe = nullptr;

private Q_SLOTS:
    void initTestCase() {
        m_exe = ::LoadLibraryExW(reinterpret_cast<LPCWSTR>(programPath().utf16()), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(m_exe, qPrintable(programPath()));
    }
    void cleanupTestCase() {
        if (m_exe) ::FreeLibrary(m_exe);
    }

    // Explorer, the taskbar and shortcuts each pick the size they draw;
    // every one is there and Windows makes an icon of it. The larger ones
    // are the PNGs the Linux build installs, as they are.
    void iconAtEverySize() {
        const QByteArray group = resource(m_exe, L"IDI_ICON1", RT_GROUP_ICON);
        QVERIFY(group.size() >= 6);
        const int count = *reinterpret_cast<const WORD*>(group.constData() + 4);
        QCOMPARE(group.size(), qsizetype(6 + count * sizeof(GroupIconEntry)));
        QSet<int> sizes;
        for (int i = 0; i < count; ++i) {
            const auto* e = reinterpret_cast<const GroupIconEntry*>(group.constData() + 6) + i;
            const int size = e->width == 0 ? 256 : e->width;
            sizes << size;
            const QByteArray image = resource(m_exe, MAKEINTRESOURCEW(e->id), RT_ICON);
            QCOMPARE(image.size(), qsizetype(e->bytes));
            HICON icon = ::CreateIconFromResourceEx(
                reinterpret_cast<PBYTE>(const_cast<char*>(image.constData())), DWORD(image.size()),
                TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
            QVERIFY2(icon, qPrintable(QString::number(size)));
            ICONINFO info{};
            QVERIFY(::GetIconInfo(icon, &info));
            BITMAP bitmap{};
            QVERIFY(::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap));
            QCOMPARE(int(bitmap.bmWidth), size);
            ::DeleteObject(info.hbmColor);
            ::DeleteObject(info.hbmMask);
            ::DestroyIcon(icon);
            if (size >= 48) {
                QFile png(
                    QStringLiteral(QUINDREL_SOURCE_DIR "/look/icons/quindrel-%1.png").arg(size));
                QVERIFY(png.open(QIODevice::ReadOnly));
                QCOMPARE(image, png.readAll());
            }
        }
        QCOMPARE(sizes, (QSet<int>{16, 32, 48, 64, 128, 256}));
    }

    // Properties > Details says what the About dialog says.
    void versionInformationAsTheAboutDialog() {
        const std::wstring path = programPath().toStdWString();
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        QVERIFY(size > 0);
        QByteArray block(size, '\0');
        QVERIFY(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
        const auto value = [&](const wchar_t* name) {
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
            void* text = nullptr;
            UINT length = 0;
            if (!::VerQueryValueW(block.constData(), key.c_str(), &text, &length) || !text)
                return QString();
            return QString::fromWCharArray(static_cast<const wchar_t*>(text)).left(int(length));
        };
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        QVERIFY(
            ::VerQueryValueW(block.constData(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        QCOMPARE(fixed->dwFileVersionMS, DWORD(0x00010000));
        QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));

        auto about = std::make_unique<Form2>();
        QCOMPARE(value(L"ProductName"), aboutText(*about, "Label1"));
        QCOMPARE(QStringLiteral("Version : ") + value(L"ProductVersion"),
                 aboutText(*about, "Label2"));
        QCOMPARE(value(L"FileVersion"), QStringLiteral(QUINDREL_VERSION));
        QCOMPARE(value(L"LegalCopyright"), aboutText(*about, "Label3"));
        QCOMPARE(QStringLiteral("By ") + value(L"CompanyName"), aboutText(*about, "Label4"));
        QVERIFY(!value(L"FileDescription").isEmpty());
        QCOMPARE(value(L"OriginalFilename"), QStringLiteral("quindrel.exe"));
    }

    // One manifest, as Windows reads it at the start: sharp at each
    // monitor's scale, the common controls of version 6, the systems it was
    // made for, and no elevation.
    void manifest() {
        const QByteArray text = resource(m_exe, MAKEINTRESOURCEW(1), RT_MANIFEST);
        QVERIFY(!text.isEmpty());
        QStringList supported;
        QString dpi, controls, level;
        QXmlStreamReader xml(text);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const auto attribute = [&](const char* name) {
                return xml.attributes().value(QLatin1String(name)).toString();
            };
            if (xml.name() == QLatin1String("supportedOS"))
                supported << attribute("Id");
            else if (xml.name() == QLatin1String("dpiAwareness"))
                dpi = xml.readElementText();
            else if (xml.name() == QLatin1String("assemblyIdentity") &&
                     attribute("name") == QLatin1String("Microsoft.Windows.Common-Controls"))
                controls = attribute("version");
            else if (xml.name() == QLatin1String("requestedExecutionLevel"))
                level = attribute("level");
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(dpi, QStringLiteral("PerMonitorV2"));
        QCOMPARE(controls, QStringLiteral("6.0.0.0"));
        QCOMPARE(level, QStringLiteral("asInvoker"));
        // Windows 10 and 11 among them.
        QVERIFY2(supported.contains(QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")),
                 qPrintable(supported.join(QLatin1Char(' '))));
    }

    // The address opens the README that the zip and the installer put beside
    // the program.
    void aboutOpensTheReadmeBesideTheProgram() {
        Form2 about;
        auto* address = about.findChild<QLabel*>(QStringLiteral("Label6"));
        QVERIFY(address);
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("README.txt"));
        QVERIFY2(address->text().contains(QUrl::fromLocalFile(beside).toString()),
                 qPrintable(address->text()));
    }
};

QTEST_MAIN(ExeWinTest)
#include "tst_exe_win.moc"
