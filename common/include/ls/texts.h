// Localised texts. One table holds every text in every language; a getter
// XLS_{NAME}(owner) returns the text in the owner's configured language, falling
// back to English. To add a language, add a column to the table in texts.cpp.
#pragma once

#include <initializer_list>
#include <string>

class TLSOwner;

// X(name, English text)
#define LS_TEXT_TABLE(X)                                                                                   \
  X(TXT_BZN_AMBREL, L"Ambrel")                                                                             \
  X(PROGRAM_NAME, L"Ambrel")                                                                               \
  X(TXT_BZN_EINSTELLUNGEN, L"Settings")                                                                    \
  X(TXT_BZN_SUPPORT_ORDER, L"Support request")                                                             \
  X(INFO_STARTUP, L"Starting Ambrel...")                                                                   \
  X(INFO_READY, L"Ready")                                                                                  \
  X(INFO_INIT, L"Preparing...")                                                                            \
  X(INFO_PROCESS_DATA, L"Processing data...")                                                              \
  X(INFO_CONNECT_SERVICE, L"Connecting to the Ambrel service...")                                          \
  X(INFO_AMBREL, L"Ambrel keeps your files encrypted.")                                                    \
  X(INFO_AMBREL_WARNING, L"Box: %s. Add, open and change its files only in this window.")                  \
  X(ERR_INVALID_PARM, L"The command could not be carried out. Check the command line.")                    \
  X(ERROR_PARAMETER_NULL, L"A required value is missing.")                                                 \
  X(ERR_SETTINGS, L"The settings could not be saved.")                                                     \
  X(ERR_INIT, L"The program could not be initialised.")                                                    \
  X(ERR_MODULE_MISSING, L"The %s cannot be used: %s is missing. Repair the installation.")                 \
  X(ERR_ZIP_READ_ONLY, L"The zip file %s is write-protected or being written by another program.")         \
  X(ERR_ZIP_OPEN, L"The zip file %s could not be opened.")                                                 \
  X(ERR_ZIP_WRITE, L"The zip file %s could not be written.")                                               \
  X(ERR_ZIP_ADD, L"%s could not be added to the zip file.")                                                \
  X(ERR_ZIP_EXTRACT, L"The zip file %s could not be unpacked completely.")                                 \
  X(ERR_ZIP_NO_SPACE, L"The zip file %s unpacks to %s, but only %s are free in the target folder.")        \
  X(ERR_ZIP_ENTRIES_REFUSED, L"Not unpacked: %s")                                                          \
  X(TXT_ZIP_OUTSIDE, L"its name leads outside the target folder")                                          \
  X(TXT_ZIP_BAD_NAME, L"its name is not a valid Windows file name")                                        \
  X(TXT_ZIP_DAMAGED, L"its content is damaged or larger than the zip file says")                           \
  X(TXT_ZIP_UNSUPPORTED, L"it is encrypted or compressed in a way that is not supported")                  \
  X(TXT_ZIP_NOT_WRITTEN, L"it could not be written")                                                       \
  X(ASK_ACTIVATE_USER, L"Set up Ambrel for your user account now?")                                        \
  X(ASK_EXECUTE_AS_ADMIN, L"This command needs administrator rights. Run it as administrator?")            \
  X(ASK_SYSTEMREBOOT, L"Windows must be restarted to complete the setup. Restart now?")                    \
  X(ASK_REMOVEAMBREL_FILES, L"Remove the %s box with all its stored files? They cannot be recovered.")     \
  X(ASK_DELETE_FILES,                                                                                      \
    L"Remove the selected files and folders from the box? They are wiped and cannot be "                   \
    L"recovered.")                                                                                         \
  X(TXT_WIPE_TEMPFILES, L"Wipe the plain copies")                                                          \
  X(TXT_DEL, L"left")                                                                                      \
  X(TXT_FILENAME, L"Name")                                                                                 \
  X(TXT_SIZE, L"Size")                                                                                     \
  X(TXT_TYPE, L"Type")                                                                                     \
  X(TXT_ADD_CHANGED, L"Date modified")                                                                     \
  X(TXT_FILEDIR, L"File folder")                                                                           \
  X(TXT_DATEI, L"File")                                                                                    \
  X(TXT_SEL_FILEFOLDER, L"Select a file or folder")                                                        \
  X(TXT_SEL, L"Select")                                                                                    \
  X(TXT_CURRENT_FOLDER, L"Current folder")                                                                 \
  X(TXT_SEARCHRESULT, L"Search result")                                                                    \
  X(GLOBAL_EMAIL, L"E-mail")                                                                               \
  X(EXT_FILEINFO_CR2, L"Password-encrypted file")                                                          \
  X(PROGRAM_INFO_URL, L"https://ambrel.app/help")                                                          \
  X(BTN_DATEI, L"&File")                                                                                   \
  X(BTN_HELP, L"&Help")                                                                                    \
  X(BTN_ABOUT, L"&About Ambrel")                                                                           \
  X(BTN_INFO, L"Information")                                                                              \
  X(BTN_ADD, L"&Add files...")                                                                             \
  X(BTN_KOPIEREN, L"&Copy")                                                                                \
  X(BTN_AUSSCHNEIDEN, L"Cu&t")                                                                             \
  X(BTN_EINFUEGEN, L"&Paste")                                                                              \
  X(BTN_REMOVE, L"Re&move")                                                                                \
  X(BTN_RENAME, L"&Rename")                                                                                \
  X(BTN_NEW_FOLDER, L"&New folder")                                                                        \
  X(BTN_UPDATEVIEW, L"Refresh")                                                                            \
  X(BTN_SCHLIESSEN, L"Close")                                                                              \
  X(BTN_CHANGEPASSWORD, L"Change password")                                                                \
  X(BTN_AUTOCRYPT_START, L"Start watch folder")                                                            \
  X(BTN_AUTOCRYPT_STOP, L"Stop watch folder")                                                              \
  X(TXT_PASSWORD_TITLE, L"Ambrel - box password")                                                          \
  X(INFO_ENTER_PASSWORD, L"Enter the password of the box %s.")                                             \
  X(INFO_NEW_PASSWORD,                                                                                     \
    L"Choose the password of the new box %s. Keep it safe: without it the stored files "                   \
    L"cannot be recovered.")                                                                               \
  X(INFO_CHANGE_PASSWORD, L"Change the password of the box %s.")                                           \
  X(ERR_WRONG_PASSWORD, L"Wrong password. Try again.")                                                     \
  X(ERR_KEYFILE_DAMAGED, L"The key file %s is damaged or is not an Ambrel key file.")                      \
  X(ERR_NO_SESSION_KEY, L"The box is not unlocked: no key for this operation.")                            \
  X(ERR_BOX_LOCKED, L"The box is locked: %s Refresh the window to unlock it again.")                       \
  X(INFO_OPEN_ELSEWHERE,                                                                                   \
    L"%s is open in a program that was already running. Press OK when you have closed it "                 \
    L"there; a changed file is then stored in the box.")                                                   \
  X(TXT_VERSION, L"Version")                                                                               \
  X(TXT_TRACE_FOLDER, L"Trace logs")                                                                       \
  X(INFO_SUPPORT_REPORT,                                                                                   \
    L"Send this report with your support request. It holds no password, "                                  \
    L"key or file content.")                                                                               \
  X(TXT_WINDOWS, L"Windows")                                                                               \
  X(TXT_TRACE_LEVEL, L"Trace level")                                                                       \
  X(TXT_SERVICE, L"Service")                                                                               \
  X(TXT_SERVICE_RUNNING, L"installed, running")                                                            \
  X(TXT_SERVICE_STOPPED, L"installed, not running")                                                        \
  X(TXT_SERVICE_MISSING, L"not installed")                                                                 \
  X(ERR_SERVICE_FOLDER_UNSAFE,                                                                             \
    L"The Ambrel service was not installed: %s can be changed by users who are not "                       \
    L"administrators. Install Ambrel in a folder that only administrators can change, such as "            \
    L"Program Files.")                                                                                     \
  X(ERR_ELEVATED_FOLDER_UNSAFE,                                                                            \
    L"Ambrel did not change the system (root certificates, file type, service, card service): %s "         \
    L"can be changed by users who are not administrators, and what lies there would be trusted with "      \
    L"administrator rights. Install Ambrel in a folder that only administrators can change, such as "      \
    L"Program Files.")                                                                                     \
  X(SER_PIPE_NAME_TAKEN,                                                                                   \
    L"The Ambrel service could not create its pipe %s (error %s): another program holds the "              \
    L"name. Programs cannot reach the service until it is restarted.")                                     \
  X(TXT_BOX_FOLDER, L"Box folder")                                                                         \
  X(TXT_BOX_PROPERTIES, L"Box properties")                                                                 \
  X(INFO_BOX_PROPERTIES, L"How the files of your box are encrypted.")                                      \
  X(TXT_KEY_FILE, L"Key file")                                                                             \
  X(TXT_NO_KEY_FILE, L"none yet: the box is set up when it is first opened")                               \
  X(TXT_FILE_CIPHER, L"File encryption")                                                                   \
  X(TXT_PASSWORD_KEY, L"Password key")                                                                     \
  X(TXT_WIPE_LEVEL, L"Plain copies overwritten")                                                           \
  X(ERR_SETTINGS_DENIED, L"Your configuration does not allow you to change the settings.")                 \
  X(TXT_NEW_FOLDER, L"New folder")                                                                         \
  X(TXT_ADD_FILES, L"Add files to the box")                                                                \
  X(ASK_REPLACE_STORED, L"%s is already in the box. Replace it?")                                          \
  X(ERR_NAME_REFUSED, L"The name '%s' cannot be used. %s")                                                 \
  X(TXT_NAME_UNUSABLE, L"Name Windows cannot use")                                                         \
  X(ERR_NAME_UNUSABLE,                                                                                     \
    L"Windows would turn the name '%s' into another name, so Ambrel leaves "                               \
    L"it alone: nothing else is touched by mistake.")                                                      \
  X(ASK_CUT_FILES,                                                                                         \
    L"Remove the selected files and folders from the box once they have been pasted "                      \
    L"elsewhere?")                                                                                         \
  X(ERR_NAME_CHARS,                                                                                        \
    L"A name cannot be empty, end in a dot or a blank, be a device name or "                               \
    L"contain any of the characters \\ / : * ? \" < > |.")                                                 \
  X(INFO_KEPT_COPY,                                                                                        \
    L"Your changes to %s could not be stored in the box. The changed file is kept, not "                   \
    L"encrypted, at %s. Add it to the box when the box can be written again.")                             \
  X(ERR_NO_PROGRAM,                                                                                        \
    L"No program is set up to open %s. Choose one for files of this type in "                              \
    L"Windows, then open the file again.")                                                                 \
  X(ERR_STORED_FILE_MISSING, L"%s does not exist. It may have been moved, renamed or removed.")            \
  X(ERR_WATCH_START, L"Could not start process-watch-system!")                                             \
  X(ERR_OPENED_FOLDER_MISSING,                                                                             \
    L"The folder of %s no longer exists, so your changes cannot be written back. Save them "               \
    L"under another name.")                                                                                \
  X(INFO_CHANGES_KEPT,                                                                                     \
    L"Your changes to %s could not be written back into %s. The changed file is kept, not "                \
    L"encrypted, at %s.")                                                                                  \
  X(ERR_NO_MAIL_PROGRAM,                                                                                   \
    L"No e-mail program is set up to send mail. Set one up in Windows, "                                   \
    L"then try again.")                                                                                    \
  X(INFO_WAIT_OPEN_FILES, L"Waiting until the opened files are closed in their programs...")               \
  X(ERR_FUNCTION_NOT_AVAILABLE, L"This function is not available in this installation (%s).")              \
  X(INFO_FUNCTION_DENIED, L"Your configuration does not allow this function.")                             \
  X(ERR_CRYPT_INIT, L"The file operations could not be prepared.")                                         \
  X(ERR_EXECUTE_OPERATION, L"Execute Operation with one or more objects failed!")                          \
  X(ERR_OPTION_NOT_SUPPORTED, L"OPTION NOT SUPPORTED!")                                                    \
  X(ERR_COMPRESS_FAILED, L"Do compress file(s) failed!")                                                   \
  X(ERR_CRYPT_ASSISTANT_FAILED, L"Execute CryptAssisten failed!")                                          \
  X(ERR_FIND_FILE_FAILED, L"Execute FindFile failed!")                                                     \
  X(ERR_FIND_DUPES_FAILED, L"Do find dupe file(s) failed!")                                                \
  X(ERR_WIPE_FAILED, L"The selection could not be wiped.")                                                 \
  X(ERR_PASTE_FAILED, L"The files could not be pasted.")                                                   \
  X(ERR_PASTE_NO_FILES, L"The clipboard holds no files to paste.")                                         \
  X(ERR_PASTE_MOVE_DRIVE, L"%s is a whole drive. A drive can be copied, never moved.")                     \
  X(ASK_PASTE_ERROR, L"%s could not be pasted: %s Go on with the other files?")                            \
  X(ASK_COULD_NOT_WIPE,                                                                                    \
    L"%s could not be wiped; it may be open in another program. Go on with the other sources?")            \
  X(ERR_SEND_MAIL, L"The e-mail was not sent.")                                                            \
  X(ERR_WIPE_NOT_ALL, L"Could not wipe all files - Check Logfile!")                                        \
  X(ERR_WIPE_NEEDS_DIALOG,                                                                                 \
    L"Whole drives, free space and duplicate files are wiped only in the wipe dialog.")                    \
  X(ERR_SYSTEM_FOLDER_LEFT, L"%s lies in a Windows or system folder and is left alone.")                   \
  X(ERR_UNKNOWN_MENU_COMMAND, L"%s is no menu command of the file operations.")                            \
  X(ERR_NOTHING_SELECTED, L"No file or folder was given.")                                                 \
  X(ERR_CLEANUP_WHOLE_DRIVE, L"%s is a whole drive. A clean-up empties folders, never drives.")            \
  X(TXT_QUESTION, L"Question")                                                                             \
  X(ASK_READ_ONLY, L"%s is write-protected. %s")                                                           \
  X(ASK_READ_ONLY_REMOVE, L"Remove the write protection and go on?")                                       \
  X(ASK_FILE_EXISTS, L"%s already exists. Replace it?")                                                    \
  X(ASK_DRIVE_SELECTED, L"You selected the whole drive %s. Go on with every file on it?")                  \
  X(ASK_SEND_MAIL, L"Send %s by e-mail now?")                                                              \
  X(ASK_ZERO_SIZE, L"%s is empty. Leave it as it is? (No encrypts it all the same.)")                      \
  X(TXT_FILE_PASSWORD_TITLE, L"Ambrel - file password")                                                    \
  X(INFO_FILE_PASSWORD, L"Enter the password of %s.")                                                      \
  X(INFO_FILE_PASSWORD_FOUR_EYE, L"Each of you enters your own password of %s.")                           \
  X(INFO_NEW_FILE_PASSWORD, L"Choose the password for %s. Without it the file cannot be recovered.")       \
  X(INFO_NEW_FILE_PASSWORD_FOUR_EYE, L"Each of you chooses a password for %s: both open it.")              \
  X(INFO_CARD_PASSWORD, L"Enter the password of %s from the smart card in %s.")                            \
  X(ERR_NOT_SYMM_FILE, L"The current file '%s' is not a valid SYMM-CRYPT-FILE (%s)")                       \
  X(ERR_CR2_FILE, L"%s: %s")                                                                               \
  X(ERR_OTHER_KEY, L"The file was encrypted with another key.")                                            \
  X(TXT_MAIL_SUBJECT, L"Encrypted file %s")                                                                \
  X(INFO_PASSWORD_QUALITY,                                                                                 \
    L"This password is too weak. Use at least 10 characters and mix "                                      \
    L"letters, digits and signs.")                                                                         \
  X(TXT_SELECT_TARGET_FOLDER, L"Select the target folder")                                                 \
  X(TXT_SAVE_AS, L"Save as")                                                                               \
  X(CRYPT_OP_GENERAL, L"Working")                                                                          \
  X(CRYPT_OP_GENERAL_INFO, L"Preparing the files...")                                                      \
  X(CRYPT_OP_COUNT_INFO, L"Counting the files...")                                                         \
  X(CRYPT_OP_ZIP, L"Zipping")                                                                              \
  X(CRYPT_OP_ZIP_INFO, L"Packing the files into one zip file...")                                          \
  X(CRYPT_OP_PACK, L"Packing for mail")                                                                    \
  X(CRYPT_OP_PACK_INFO, L"Signing and encrypting for the recipients...")                                   \
  X(CRYPT_OP_UNPACK, L"Unpacking")                                                                         \
  X(CRYPT_OP_UNPACK_INFO, L"Decrypting the mail container and checking its signature...")                  \
  X(CRYPT_OP_SIGN, L"Signing")                                                                             \
  X(CRYPT_OP_SIGN_INFO, L"Signing the files...")                                                           \
  X(CRYPT_OP_VERIFY, L"Verifying")                                                                         \
  X(CRYPT_OP_VERIFY_INFO, L"Checking the signatures...")                                                   \
  X(CRYPT_OP_ENCRYPT, L"Encrypting")                                                                       \
  X(CRYPT_OP_ENCRYPT_INFO, L"Encrypting the files...")                                                     \
  X(CRYPT_OP_DECRYPT, L"Decrypting")                                                                       \
  X(CRYPT_OP_DECRYPT_INFO, L"Decrypting the files...")                                                     \
  X(CRYPT_OP_PASTE, L"Pasting")                                                                            \
  X(CRYPT_OP_PASTE_INFO, L"Copying the files...")                                                          \
  X(CRYPT_OP_MOVE, L"Moving")                                                                              \
  X(CRYPT_OP_MOVE_INFO, L"Moving the files...")                                                            \
  X(CRYPT_OP_FIND, L"Searching")                                                                           \
  X(CRYPT_OP_FIND_INFO, L"Searching the files...")                                                         \
  X(CRYPT_OP_UNZIP, L"Unzipping")                                                                          \
  X(CRYPT_OP_UNZIP_INFO, L"Unpacking the zip file...")                                                     \
  X(CRYPT_OP_WIPE, L"Wiping")                                                                              \
  X(CRYPT_OP_WIPE_INFO, L"Overwriting and removing the files...")                                          \
  X(CRYPT_OP_DELETE, L"Deleting")                                                                          \
  X(CRYPT_OP_DELETE_INFO, L"Removing the files...")                                                        \
  X(CRYPT_OP_CLEANUP, L"Cleaning up")                                                                      \
  X(CRYPT_OP_CLEANUP_INFO, L"Wiping the folder...")                                                        \
  X(CRYPT_OP_FAILED, L"%s failed")                                                                         \
  X(CRYPT_OP_FAILED_INFO, L"This file could not be processed. Press Cancel to stop.")                      \
  X(ERR_KDF_TOO_COSTLY,                                                                                    \
    L"The file asks for more work to check a password than this program allows "                           \
    L"(at most 256 MiB of memory and four times its own time).")                                           \
  X(ERR_FOLDER_NOT_PRIVATE, L"The folder %s is not used for plain copies: %s.")                            \
  X(TXT_FOLDER_IS_LINK, L"it is a link to another place")                                                  \
  X(TXT_FOLDER_FOREIGN_OWNER, L"it belongs to another user")                                               \
  X(TXT_FOLDER_NOT_A_FOLDER, L"a file of that name is in its place")                                       \
  X(TXT_FOLDER_OWNER_UNREADABLE, L"its owner cannot be read")                                              \
  X(ERR_PASTE_LINK_SKIPPED,                                                                                \
    L"%s was left out: it is a link (a junction or symbolic link) to another place, and a paste never "    \
    L"writes, lists or removes anything through a link.")                                                  \
  X(SHELL_ENCRYPT_PASSWORD, L"Encrypt with password")                                                      \
  X(SHELL_ENCRYPT_PASSWORD_HELP,                                                                           \
    L"Encrypts the selected files with a password into password-encrypted files (.cr2).")                  \
  X(SHELL_DECRYPT_PASSWORD, L"Decrypt")                                                                    \
  X(SHELL_DECRYPT_PASSWORD_HELP, L"Decrypts the selected password-encrypted files (.cr2).")                \
  X(SHELL_SIGN, L"Sign")                                                                                   \
  X(SHELL_SIGN_HELP, L"Signs the selected files with your certificate (.sgn).")                            \
  X(SHELL_VERIFY, L"Verify signature")                                                                     \
  X(SHELL_VERIFY_HELP, L"Checks the signatures of the selected signed files (.sgn).")                      \
  X(SHELL_ENCRYPT_CERT, L"Encrypt for certificates")                                                       \
  X(SHELL_ENCRYPT_CERT_HELP,                                                                               \
    L"Encrypts the selected files for the certificates of their recipients (.crp).")                       \
  X(SHELL_DECRYPT_CERT, L"Decrypt with certificate")                                                       \
  X(SHELL_DECRYPT_CERT_HELP, L"Decrypts the selected certificate-encrypted files (.crp).")                 \
  X(SHELL_PACK_MAIL, L"Pack mail container")                                                               \
  X(SHELL_PACK_MAIL_HELP, L"Packs the selected files into a signed and encrypted mail container (.sme).")  \
  X(SHELL_UNPACK_MAIL, L"Unpack mail container")                                                           \
  X(SHELL_UNPACK_MAIL_HELP, L"Unpacks the selected mail containers (.sme).")                               \
  X(SHELL_ZIP, L"Zip")                                                                                     \
  X(SHELL_ZIP_HELP, L"Packs the selected files and folders into a zip file.")                              \
  X(SHELL_UNZIP, L"Unzip")                                                                                 \
  X(SHELL_UNZIP_HELP, L"Unpacks the selected zip file into its folder.")                                   \
  X(SHELL_WIPE, L"Wipe")                                                                                   \
  X(SHELL_WIPE_HELP,                                                                                       \
    L"Overwrites the selected files and folders and removes them; they cannot be recovered.")              \
  X(SHELL_PASTE, L"Paste from the clipboard")                                                              \
  X(SHELL_PASTE_HELP, L"Copies the files on the clipboard into this folder.")                              \
  X(SHELL_ADD_TO_BOX, L"Add to box")                                                                       \
  X(SHELL_ADD_TO_BOX_HELP, L"Encrypts the selected files and folders into the box that Ambrel shows.")     \
  X(BTN_OPEN_ENTRY, L"&Open")                                                                              \
  X(BTN_SELECT_ALL, L"Select &all")                                                                        \
  X(BTN_PARENT_FOLDER, L"&Up one folder")                                                                  \
  X(INFO_SERVICE_NEEDS_INSTALL, L"The watch folder needs Ambrel installed in Program Files.")              \
  X(ERR_NO_ENCRYPTION_CERT, L"No Encryption Certificate found!")                                           \
  X(ERR_NO_SIGNATURE_CERT, L"No Signature Certificate found!")                                             \
  X(INFO_PACK_FOR, L"Packing a mail container for %s")                                                     \
  X(INFO_SOURCE_KEPT_FOR_OTHERS,                                                                           \
    L"'%s' was kept: you are none of the mail container's recipients, so you could not open it again.")    \
  X(ASK_OLD_SME_FORMAT,                                                                                    \
    L"'%s' is a mail container in the old layout (signature outside, encryption inside). Unpack it?")      \
  X(ERR_NOT_A_MAIL_CONTAINER, L"The file is signed but not encrypted: it is no mail container.")           \
  X(INFO_SIGNATURE_VALID, L"The signature is valid.")                                                      \
  X(ERR_SIGNER_NOT_TRUSTED, L"The signature cannot be trusted: %s")                                        \
  X(ERR_NO_RECIPIENTS, L"No recipients were chosen for the mail container.")                               \
  X(TXT_CHOOSE_RECIPIENTS, L"Choose the recipients")                                                       \
  X(ERR_NOT_CERT_FILE, L"'%s' is no file this operation reads (%s).")                                      \
  X(ASK_REPACK_MAIL,                                                                                       \
    L"Your changes to '%s' will be packed into the mail container again: signed by you and encrypted for " \
    L"its recipients. Go on?")                                                                             \
  X(ERR_NOT_REPACKED, L"The changes were not packed into the mail container again.")                       \
  X(WIPE_REFUSED_SYSTEM, L"%s is a system folder or lies in one: it is never wiped.")                      \
  X(WIPE_REFUSED_SYSTEM_ROOT, L"%s is the root of the system drive: it is never wiped.")                   \
  X(WIPE_DRIVE_NOT_REMOVABLE, L"%s is not a removable drive: only its free space can be wiped.")           \
  X(WIPE_DRIVE_IS_SYSTEM, L"%s is the system drive: only its free space can be wiped.")                    \
  X(WIPE_DRIVE_NOT_LOCAL, L"%s is no local drive: its free space cannot be wiped from here.")              \
  X(TXT_DESTROY_DRIVES, L"Wipe drives")                                                                    \
  X(BTN_CERTIFICATES, L"&Certificates...")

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
