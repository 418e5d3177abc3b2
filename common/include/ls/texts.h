// Localised texts. One table holds every text in every language; a getter
// XLS_{NAME}(owner) returns the text in the owner's configured language, falling
// back to English. To add a language, add a column to the table in texts.cpp.
#pragma once

#include <initializer_list>
#include <string>

class TLSOwner;

// X(name, English text)
#define LS_TEXT_TABLE(X)                                                                               \
  X(TXT_BZN_AMBREL, L"Ambrel")                                                                         \
  X(PROGRAM_NAME, L"Ambrel")                                                                           \
  X(TXT_BZN_EINSTELLUNGEN, L"Settings")                                                                \
  X(TXT_BZN_SUPPORT_ORDER, L"Support request")                                                         \
  X(INFO_STARTUP, L"Starting Ambrel...")                                                               \
  X(INFO_READY, L"Ready")                                                                              \
  X(INFO_INIT, L"Preparing...")                                                                        \
  X(INFO_PROCESS_DATA, L"Processing data...")                                                          \
  X(INFO_CONNECT_SERVICE, L"Connecting to the Ambrel service...")                                      \
  X(INFO_AMBREL, L"Ambrel keeps your files encrypted.")                                                \
  X(INFO_AMBREL_WARNING, L"Box: %s. Add, open and change its files only in this window.")              \
  X(ERR_INVALID_PARM, L"The command could not be carried out. Check the command line.")                \
  X(ERROR_PARAMETER_NULL, L"A required value is missing.")                                             \
  X(ERR_SETTINGS, L"The settings could not be saved.")                                                 \
  X(ERR_INIT, L"The program could not be initialised.")                                                \
  X(ASK_ACTIVATE_USER, L"Set up Ambrel for your user account now?")                                    \
  X(ASK_EXECUTE_AS_ADMIN, L"This command needs administrator rights. Run it as administrator?")        \
  X(ASK_SYSTEMREBOOT, L"Windows must be restarted to complete the setup. Restart now?")                \
  X(ASK_REMOVEAMBREL_FILES, L"Remove the %s box with all its stored files? They cannot be recovered.") \
  X(ASK_DELETE_FILES,                                                                                  \
    L"Remove the selected files and folders from the box? They are wiped and cannot be "               \
    L"recovered.")                                                                                     \
  X(TXT_WIPE_TEMPFILES, L"Wipe the plain copies")                                                      \
  X(TXT_DEL, L"left")                                                                                  \
  X(TXT_FILENAME, L"Name")                                                                             \
  X(TXT_SIZE, L"Size")                                                                                 \
  X(TXT_TYPE, L"Type")                                                                                 \
  X(TXT_ADD_CHANGED, L"Date modified")                                                                 \
  X(TXT_FILEDIR, L"File folder")                                                                       \
  X(TXT_DATEI, L"File")                                                                                \
  X(TXT_SEL_FILEFOLDER, L"Select a file or folder")                                                    \
  X(TXT_SEL, L"Select")                                                                                \
  X(TXT_CURRENT_FOLDER, L"Current folder")                                                             \
  X(TXT_SEARCHRESULT, L"Search result")                                                                \
  X(GLOBAL_EMAIL, L"E-mail")                                                                           \
  X(EXT_FILEINFO_CR2, L"Password-encrypted file")                                                      \
  X(PROGRAM_INFO_URL, L"https://ambrel.app/help")                                                      \
  X(BTN_DATEI, L"&File")                                                                               \
  X(BTN_HELP, L"&Help")                                                                                \
  X(BTN_ABOUT, L"&About Ambrel")                                                                       \
  X(BTN_INFO, L"Information")                                                                          \
  X(BTN_ADD, L"&Add files...")                                                                         \
  X(BTN_KOPIEREN, L"&Copy")                                                                            \
  X(BTN_AUSSCHNEIDEN, L"Cu&t")                                                                         \
  X(BTN_EINFUEGEN, L"&Paste")                                                                          \
  X(BTN_REMOVE, L"Re&move")                                                                            \
  X(BTN_RENAME, L"&Rename")                                                                            \
  X(BTN_NEW_FOLDER, L"&New folder")                                                                    \
  X(BTN_UPDATEVIEW, L"Refresh")                                                                        \
  X(BTN_SCHLIESSEN, L"Close")                                                                          \
  X(BTN_CHANGEPASSWORD, L"Change password")                                                            \
  X(BTN_AUTOCRYPT_START, L"Start watch folder")                                                        \
  X(BTN_AUTOCRYPT_STOP, L"Stop watch folder")                                                          \
  X(TXT_PASSWORD_TITLE, L"Ambrel - box password")                                                      \
  X(INFO_ENTER_PASSWORD, L"Enter the password of the box %s.")                                         \
  X(INFO_NEW_PASSWORD,                                                                                 \
    L"Choose the password of the new box %s. Keep it safe: without it the stored files "               \
    L"cannot be recovered.")                                                                           \
  X(INFO_CHANGE_PASSWORD, L"Change the password of the box %s.")                                       \
  X(ERR_WRONG_PASSWORD, L"Wrong password. Try again.")                                                 \
  X(ERR_KEYFILE_DAMAGED, L"The key file %s is damaged or is not an Ambrel key file.")                  \
  X(ERR_NO_SESSION_KEY, L"The box is not unlocked: no key for this operation.")                        \
  X(ERR_BOX_LOCKED, L"The box is locked: %s Refresh the window to unlock it again.")                   \
  X(INFO_OPEN_ELSEWHERE,                                                                               \
    L"%s is open in a program that was already running. Press OK when you have closed it "             \
    L"there; a changed file is then stored in the box.")                                               \
  X(TXT_VERSION, L"Version")                                                                           \
  X(TXT_TRACE_FOLDER, L"Trace logs")                                                                   \
  X(INFO_SUPPORT_REPORT,                                                                               \
    L"Send this report with your support request. It holds no password, "                              \
    L"key or file content.")                                                                           \
  X(TXT_WINDOWS, L"Windows")                                                                           \
  X(TXT_TRACE_LEVEL, L"Trace level")                                                                   \
  X(TXT_SERVICE, L"Service")                                                                           \
  X(TXT_SERVICE_RUNNING, L"installed, running")                                                        \
  X(TXT_SERVICE_STOPPED, L"installed, not running")                                                    \
  X(TXT_SERVICE_MISSING, L"not installed")                                                             \
  X(ERR_SERVICE_FOLDER_UNSAFE,                                                                         \
    L"The Ambrel service was not installed: %s can be changed by users who are not "                   \
    L"administrators. Install Ambrel in a folder that only administrators can change, such as "        \
    L"Program Files.")                                                                                 \
  X(SER_PIPE_NAME_TAKEN,                                                                               \
    L"The Ambrel service could not create its pipe %s (error %s): another program holds the "          \
    L"name. Programs cannot reach the service until it is restarted.")                                 \
  X(TXT_BOX_FOLDER, L"Box folder")                                                                     \
  X(TXT_BOX_PROPERTIES, L"Box properties")                                                             \
  X(INFO_BOX_PROPERTIES, L"How the files of your box are encrypted.")                                  \
  X(TXT_KEY_FILE, L"Key file")                                                                         \
  X(TXT_NO_KEY_FILE, L"none yet: the box is set up when it is first opened")                           \
  X(TXT_FILE_CIPHER, L"File encryption")                                                               \
  X(TXT_PASSWORD_KEY, L"Password key")                                                                 \
  X(TXT_WIPE_LEVEL, L"Plain copies overwritten")                                                       \
  X(ERR_SETTINGS_DENIED, L"Your configuration does not allow you to change the settings.")             \
  X(TXT_NEW_FOLDER, L"New folder")                                                                     \
  X(TXT_ADD_FILES, L"Add files to the box")                                                            \
  X(ASK_REPLACE_STORED, L"%s is already in the box. Replace it?")                                      \
  X(ERR_NAME_REFUSED, L"The name '%s' cannot be used. %s")                                             \
  X(TXT_NAME_UNUSABLE, L"Name Windows cannot use")                                                     \
  X(ERR_NAME_UNUSABLE,                                                                                 \
    L"Windows would turn the name '%s' into another name, so Ambrel leaves "                           \
    L"it alone: nothing else is touched by mistake.")                                                  \
  X(ASK_CUT_FILES,                                                                                     \
    L"Remove the selected files and folders from the box once they have been pasted "                  \
    L"elsewhere?")                                                                                     \
  X(ERR_NAME_CHARS,                                                                                    \
    L"A name cannot be empty, end in a dot or a blank, be a device name or "                           \
    L"contain any of the characters \\ / : * ? \" < > |.")                                             \
  X(INFO_KEPT_COPY,                                                                                    \
    L"Your changes to %s could not be stored in the box. The changed file is kept, not "               \
    L"encrypted, at %s. Add it to the box when the box can be written again.")                         \
  X(ERR_NO_PROGRAM,                                                                                    \
    L"No program is set up to open %s. Choose one for files of this type in "                          \
    L"Windows, then open the file again.")                                                             \
  X(ERR_STORED_FILE_MISSING, L"%s does not exist. It may have been moved, renamed or removed.")        \
  X(ERR_NO_MAIL_PROGRAM,                                                                               \
    L"No e-mail program is set up to send mail. Set one up in Windows, "                               \
    L"then try again.")                                                                                \
  X(INFO_WAIT_OPEN_FILES, L"Waiting until the opened files are closed in their programs...")

enum class LSText {
#define LS_TEXT_ENUM(name, en) name,
  LS_TEXT_TABLE(LS_TEXT_ENUM)
#undef LS_TEXT_ENUM
      Count
};

// The text in the owner's language (English when the owner is null or the
// language has no entry).
const std::wstring& XLS(TLSOwner* owner, LSText id);

#define LS_TEXT_GETTER(name, en) \
  inline const std::wstring& XLS_##name(TLSOwner* owner) { return XLS(owner, LSText::name); }
LS_TEXT_TABLE(LS_TEXT_GETTER)
#undef LS_TEXT_GETTER

// Replaces the "%s" of a text format in turn with values; a value beyond the
// last "%s" is left out. Texts never go through printf.
std::wstring LSFormatText(std::wstring format, std::initializer_list<std::wstring> values);
inline std::wstring LSFormatText(const std::wstring& format, const std::wstring& value) {
  return LSFormatText(format, {value});
}

// Version texts: the build version of the programs and the product family version.
const wchar_t* FLS_GETBUILDVER();
const wchar_t* FLS_GETOSTVER();
