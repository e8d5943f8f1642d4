#include "ui/Format32.h"

#include <cstdint>
#include <string>

#include "ui/Format32Services.h"
#include "ui/FormResources.h"
#include "ui/licentieform.h"

namespace velkor::ui {

using namespace vcl;

TfrmFormat32* frmFormat32 = nullptr;

namespace {

const PublishedMembers kPublished{
    {VCL_FIELD(TfrmFormat32, btnFormat), VCL_FIELD(TfrmFormat32, lblDisk),
     VCL_FIELD(TfrmFormat32, Image1), VCL_FIELD(TfrmFormat32, StatusBar1),
     VCL_FIELD(TfrmFormat32, CheckBox1), VCL_FIELD(TfrmFormat32, SpeedButton1)},
    {VCL_METHOD(TfrmFormat32, btnFormatClick), VCL_METHOD(TfrmFormat32, CheckBox1Click),
     VCL_METHOD(TfrmFormat32, SpeedButton1Click), VCL_METHOD(TfrmFormat32, FormCreate)},
};

constexpr int kDriveBufferLength = 255;
constexpr int kWarningBufferLength = 200;

// The first characters of a UTF-8 text as 8-bit characters: a character beyond 8 bits
// becomes '?', which is no drive letter.
int KeepEightBitCharacters(const std::string& text, char* kept, int most) {
    int count = 0;
    for (std::size_t i = 0; i < text.size() && count < most;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
            code = ((lead & 0x1Fu) << 6) |
                   (i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) & 0x3Fu : 0u);
        }
        if (length > 2) code = 0x100;
        kept[count++] = code <= 0xFF ? static_cast<char>(code) : '?';
        i += length;
    }
    return count;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The character as the warning shows it: an 8-bit character is its Latin-1 self; none is
// nothing at all.
std::string Latin1ToUtf8(char c) {
    const auto code = static_cast<unsigned char>(c);
    if (code == 0) return {};
    if (code < 0x80) return std::string(1, c);
    return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

// Loads libraries from System32 only, where the system can be told so.
void RestrictLibrarySearch(ModuleLookup& modules) {
    using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = modules.GetModuleHandleW(u"kernel32");
    if (kernel32 == nullptr) return;
    const FARPROC found = modules.GetProcAddress(kernel32, "SetDefaultDllDirectories");
    if (found == nullptr) return;
    reinterpret_cast<SetDefaultDllDirectoriesProc>(found)(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

TfrmFormat32::TfrmFormat32(TComponent* Owner) : TForm(Owner) {
    InitializeFromDescription(ReadFormDescription(":/forms/Format32.dfm"), kPublished);
    cbDisk = new TComboBox(this);
    cbDisk->Parent = this;
    cbDisk->Left = 60;
    cbDisk->Top = 67;
    cbDisk->Width = 120;
    cbDisk->DoubleBuffered = true;
    cbDisk->AutoComplete = true;
    FillDriveList();
}

void TfrmFormat32::FillDriveList() {
    DriveEnumeration& drives = *Format32Seams().drives;
    WCHAR buffer[kDriveBufferLength] = {};
    drives.GetLogicalDriveStringsW(kDriveBufferLength, buffer);
    for (int at = 0; at < kDriveBufferLength && buffer[at] != 0;) {
        const WCHAR* root = buffer + at;
        int length = 0;
        while (at + length < kDriveBufferLength && root[length] != 0) ++length;
        if (drives.GetDriveTypeW(root) == DRIVE_REMOVABLE) {
            std::string narrow;
            for (int i = 0; i < length; ++i) narrow += static_cast<char>(root[i]);
            cbDisk->Items()->Add(narrow);
        }
        at += length + 1;
    }
    cbDisk->ItemIndex = 1;
}

void TfrmFormat32::FormCreate(TObject*) {
    SpeedButton1->Caption = std::string("Terms of use");
    CheckBox1->Caption = std::string("Accept Terms of use");
    lblDisk->Caption = std::string("Choose the SD card:");
}

void TfrmFormat32::CheckBox1Click(TObject*) { btnFormat->Enabled = CheckBox1->Checked; }

void TfrmFormat32::SpeedButton1Click(TObject*) { Form1->ShowModal(); }

void TfrmFormat32::btnFormatClick(TObject*) {
    char drive[2] = {0, 0};
    const int kept = KeepEightBitCharacters(cbDisk->Text, drive, 2);

    RestrictLibrarySearch(*Format32Seams().modules);

    std::string warning = "ALL data on disk " + Latin1ToUtf8(drive[0]) +
                          ": will be erased, are you sure?";
    warning.resize(std::min<std::size_t>(warning.size(), kWarningBufferLength - 1));

    if (Application->MessageBox(warning, "Warning", MB_OKCANCEL) != IDOK) {
        ShowMessage("Format not done");
    } else if (kept > 0 && IsAsciiLetter(drive[0])) {
        char path[] = "\\\\.\\?:";
        if (kept == 2 && drive[1] == ':') path[4] = drive[0];
        if (Format32Seams().formatVolume(path) == 0) ShowMessage("Format ready");
    } else {
        // No leading letter: nothing was formatted.
        ShowMessage("Format not done");
    }
    Close();
}

}  // namespace velkor::ui
