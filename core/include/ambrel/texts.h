// Localised texts. One table holds every text a user reads in a window, a dialog
// or the service's console, in every language: X(name, English, German). A row
// without its German text still builds and shows the English one (the table
// test names it). The common library's getters (ls/texts.h) pick the owner's
// language; the dialog library takes the language its loader hands it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// X(name, English text, German text)
#define LS_TEXT_TABLE(X)                                                                                      \
  X(TXT_BZN_AMBREL, L"Ambrel", L"Ambrel")                                                                     \
  X(PROGRAM_NAME, L"Ambrel", L"Ambrel")                                                                       \
  X(TXT_BZN_EINSTELLUNGEN, L"Settings", L"Einstellungen")                                                     \
  X(TXT_BZN_SUPPORT_ORDER, L"Support request", L"Supportanfrage")                                             \
  X(INFO_STARTUP, L"Starting Ambrel...", L"Ambrel wird gestartet...")                                         \
  X(INFO_READY, L"Ready", L"Bereit")                                                                          \
  X(INFO_INIT, L"Preparing...", L"Wird vorbereitet...")                                                       \
  X(INFO_PROCESS_DATA, L"Processing data...", L"Daten werden verarbeitet...")                                 \
  X(INFO_CONNECT_SERVICE, L"Connecting to the Ambrel service...", L"Verbindung zum Ambrel-Dienst...")         \
  X(INFO_AMBREL, L"Ambrel keeps your files encrypted.", L"Ambrel verschlüsselt Ihre Dateien.")                \
  X(INFO_AMBREL_WARNING, L"Box: %s. Add, open and change its files only in this window.",                     \
    L"Box: %s. Dateien nur in diesem Fenster hinzufügen, öffnen und ändern.")                                 \
  X(ERR_INVALID_PARM, L"The command could not be carried out. Check the command line.",                       \
    L"Der Befehl konnte nicht ausgeführt werden. Prüfen Sie die Befehlszeile.")                               \
  X(ERROR_PARAMETER_NULL, L"A required value is missing.", L"Ein erforderlicher Wert fehlt.")                 \
  X(ERR_SETTINGS, L"The settings could not be saved.",                                                        \
    L"Die Einstellungen konnten nicht gespeichert werden.")                                                   \
  X(ERR_INIT, L"The program could not be initialised.", L"Das Programm konnte nicht gestartet werden.")       \
  X(ERR_MODULE_MISSING, L"The %s cannot be used: %s is missing. Repair the installation.",                    \
    L"%s kann nicht verwendet werden: %s fehlt. Reparieren Sie die Installation.")                            \
  X(ERR_ZIP_READ_ONLY, L"The zip file %s is write-protected or being written by another program.",            \
    L"Die ZIP-Datei %s ist schreibgeschützt oder wird von einem anderen Programm geschrieben.")               \
  X(ERR_ZIP_OPEN, L"The zip file %s could not be opened.",                                                    \
    L"Die ZIP-Datei %s konnte nicht geöffnet werden.")                                                        \
  X(ERR_ZIP_WRITE, L"The zip file %s could not be written.",                                                  \
    L"Die ZIP-Datei %s konnte nicht geschrieben werden.")                                                     \
  X(ERR_ZIP_ADD, L"%s could not be added to the zip file.",                                                   \
    L"%s konnte der ZIP-Datei nicht hinzugefügt werden.")                                                     \
  X(ERR_ZIP_EXTRACT, L"The zip file %s could not be unpacked completely.",                                    \
    L"Die ZIP-Datei %s konnte nicht vollständig entpackt werden.")                                            \
  X(ERR_ZIP_NO_SPACE, L"The zip file %s unpacks to %s, but only %s are free in the target folder.",           \
    L"Die ZIP-Datei %s belegt entpackt %s, im Zielordner sind aber nur %s frei.")                             \
  X(ERR_ZIP_ENTRIES_REFUSED, L"Not unpacked: %s", L"Nicht entpackt: %s")                                      \
  X(TXT_ZIP_OUTSIDE, L"its name leads outside the target folder",                                             \
    L"der Name führt aus dem Zielordner hinaus")                                                              \
  X(TXT_ZIP_BAD_NAME, L"its name is not a valid Windows file name",                                           \
    L"der Name ist kein gültiger Windows-Dateiname")                                                          \
  X(TXT_ZIP_DAMAGED, L"its content is damaged or larger than the zip file says",                              \
    L"der Inhalt ist beschädigt oder größer als in der ZIP-Datei angegeben")                                  \
  X(TXT_ZIP_UNSUPPORTED, L"it is encrypted or compressed in a way that is not supported",                     \
    L"er ist auf eine nicht unterstützte Weise verschlüsselt oder komprimiert")                               \
  X(TXT_ZIP_NOT_WRITTEN, L"it could not be written", L"er konnte nicht geschrieben werden")                   \
  X(ASK_ACTIVATE_USER, L"Set up Ambrel for your user account now?",                                           \
    L"Ambrel jetzt für Ihr Benutzerkonto einrichten?")                                                        \
  X(ASK_EXECUTE_AS_ADMIN, L"This command needs administrator rights. Run it as administrator?",               \
    L"Dieser Befehl erfordert Administratorrechte. Als Administrator ausführen?")                             \
  X(ASK_SYSTEMREBOOT, L"Windows must be restarted to complete the setup. Restart now?",                       \
    L"Windows muss neu gestartet werden, um die Einrichtung abzuschließen. Jetzt neu starten?")               \
  X(ASK_REMOVEAMBREL_FILES, L"Remove the %s box with all its stored files? They cannot be recovered.",        \
    L"Die Box %s mit allen gespeicherten Dateien entfernen? Sie können nicht wiederhergestellt werden.")      \
  X(ASK_DELETE_FILES,                                                                                         \
    L"Remove the selected files and folders from the box? They are wiped and cannot be "                      \
    L"recovered.",                                                                                            \
    L"Die ausgewählten Dateien und Ordner aus der Box entfernen? Sie werden sicher gelöscht und können "   \
    L"nicht wiederhergestellt werden.")                                                                       \
  X(TXT_WIPE_TEMPFILES, L"Wipe the plain copies", L"Unverschlüsselte Kopien sicher löschen")                  \
  X(TXT_DEL, L"left", L"übrig")                                                                               \
  X(TXT_FILENAME, L"Name", L"Name")                                                                           \
  X(TXT_SIZE, L"Size", L"Größe")                                                                              \
  X(TXT_TYPE, L"Type", L"Typ")                                                                                \
  X(TXT_ADD_CHANGED, L"Date modified", L"Änderungsdatum")                                                     \
  X(TXT_FILEDIR, L"File folder", L"Dateiordner")                                                              \
  X(TXT_DATEI, L"File", L"Datei")                                                                             \
  X(TXT_SEL_FILEFOLDER, L"Select a file or folder", L"Wählen Sie eine Datei oder einen Ordner")               \
  X(TXT_SEL, L"Select", L"Auswählen")                                                                         \
  X(TXT_CURRENT_FOLDER, L"Current folder", L"Aktueller Ordner")                                               \
  X(TXT_SEARCHRESULT, L"Search result", L"Suchergebnis")                                                      \
  X(GLOBAL_EMAIL, L"E-mail", L"E-Mail")                                                                       \
  X(EXT_FILEINFO_CR2, L"Password-encrypted file", L"Mit Kennwort verschlüsselte Datei")                       \
  X(PROGRAM_INFO_URL, L"https://ambrel.app/help", L"https://ambrel.app/help")                                 \
  X(BTN_DATEI, L"&File", L"&Datei")                                                                           \
  X(BTN_HELP, L"&Help", L"&Hilfe")                                                                            \
  X(BTN_ABOUT, L"&About Ambrel", L"&Info über Ambrel")                                                        \
  X(BTN_INFO, L"Information", L"Information")                                                                 \
  X(BTN_ADD, L"&Add files...", L"Dateien &hinzufügen...")                                                     \
  X(BTN_KOPIEREN, L"&Copy", L"&Kopieren")                                                                     \
  X(BTN_AUSSCHNEIDEN, L"Cu&t", L"Aus&schneiden")                                                              \
  X(BTN_EINFUEGEN, L"&Paste", L"&Einfügen")                                                                   \
  X(BTN_REMOVE, L"Re&move", L"E&ntfernen")                                                                    \
  X(BTN_RENAME, L"&Rename", L"&Umbenennen")                                                                   \
  X(BTN_NEW_FOLDER, L"&New folder", L"Neuer &Ordner")                                                         \
  X(BTN_UPDATEVIEW, L"Refresh", L"Aktualisieren")                                                             \
  X(BTN_SCHLIESSEN, L"Close", L"Schließen")                                                                   \
  X(BTN_CHANGEPASSWORD, L"Change password", L"Kennwort ändern")                                               \
  X(BTN_AUTOCRYPT_START, L"Start watch folder", L"Überwachung starten")                                       \
  X(BTN_AUTOCRYPT_STOP, L"Stop watch folder", L"Überwachung beenden")                                         \
  X(TXT_PASSWORD_TITLE, L"Ambrel - box password", L"Ambrel - Kennwort der Box")                               \
  X(INFO_ENTER_PASSWORD, L"Enter the password of the box %s.", L"Geben Sie das Kennwort der Box %s ein.")     \
  X(INFO_NEW_PASSWORD,                                                                                        \
    L"Choose the password of the new box %s. Keep it safe: without it the stored files "                      \
    L"cannot be recovered.",                                                                                  \
    L"Wählen Sie das Kennwort der neuen Box %s. Bewahren Sie es sicher auf: Ohne das Kennwort können "      \
    L"die gespeicherten Dateien nicht wiederhergestellt werden.")                                             \
  X(INFO_CHANGE_PASSWORD, L"Change the password of the box %s.", L"Ändern Sie das Kennwort der Box %s.")      \
  X(ERR_WRONG_PASSWORD, L"Wrong password. Try again.", L"Falsches Kennwort. Versuchen Sie es erneut.")        \
  X(ERR_KEYFILE_DAMAGED, L"The key file %s is damaged or is not an Ambrel key file.",                         \
    L"Die Schlüsseldatei %s ist beschädigt oder keine Ambrel-Schlüsseldatei.")                                \
  X(ERR_NO_SESSION_KEY, L"The box is not unlocked: no key for this operation.",                               \
    L"Die Box ist nicht entsperrt: Für diesen Vorgang fehlt der Schlüssel.")                                  \
  X(ERR_BOX_LOCKED, L"The box is locked: %s Refresh the window to unlock it again.",                          \
    L"Die Box ist gesperrt: %s Aktualisieren Sie das Fenster, um sie wieder zu entsperren.")                  \
  X(INFO_OPEN_ELSEWHERE,                                                                                      \
    L"%s is open in a program that was already running. Press OK when you have closed it "                    \
    L"there; a changed file is then stored in the box.",                                                      \
    L"%s ist in einem Programm geöffnet, das bereits lief. Klicken Sie auf OK, wenn Sie die Datei dort "     \
    L"geschlossen haben; eine geänderte Datei wird dann in der Box gespeichert.")                             \
  X(TXT_VERSION, L"Version", L"Version")                                                                      \
  X(TXT_TRACE_FOLDER, L"Trace logs", L"Protokolle")                                                           \
  X(INFO_SUPPORT_REPORT,                                                                                      \
    L"Send this report with your support request. It holds no password, "                                     \
    L"key or file content.",                                                                                  \
    L"Senden Sie diesen Bericht mit Ihrer Supportanfrage. Er enthält kein Kennwort, keinen Schlüssel "      \
    L"und keine Dateiinhalte.")                                                                               \
  X(TXT_WINDOWS, L"Windows", L"Windows")                                                                      \
  X(TXT_TRACE_LEVEL, L"Trace level", L"Protokollstufe")                                                       \
  X(TXT_SERVICE, L"Service", L"Dienst")                                                                       \
  X(TXT_SERVICE_RUNNING, L"installed, running", L"installiert, wird ausgeführt")                              \
  X(TXT_SERVICE_STOPPED, L"installed, not running", L"installiert, beendet")                                  \
  X(TXT_SERVICE_MISSING, L"not installed", L"nicht installiert")                                              \
  X(ERR_SERVICE_FOLDER_UNSAFE,                                                                                \
    L"The Ambrel service was not installed: %s can be changed by users who are not "                          \
    L"administrators. Install Ambrel in a folder that only administrators can change, such as "               \
    L"Program Files.",                                                                                        \
    L"Der Ambrel-Dienst wurde nicht installiert: %s kann von Benutzern geändert werden, die keine "          \
    L"Administratoren sind. Installieren Sie Ambrel in einem Ordner, den nur Administratoren ändern "        \
    L"können, zum Beispiel unter \"Programme\".")                                                             \
  X(ERR_ELEVATED_FOLDER_UNSAFE,                                                                               \
    L"Ambrel did not change the system (root certificates, file type, service, card service): %s "            \
    L"can be changed by users who are not administrators, and what lies there would be trusted with "         \
    L"administrator rights. Install Ambrel in a folder that only administrators can change, such as "         \
    L"Program Files.",                                                                                        \
    L"Ambrel hat das System nicht geändert (Stammzertifikate, Dateityp, Dienst, Kartendienst): %s kann "     \
    L"von Benutzern geändert werden, die keine Administratoren sind, und was dort liegt, würde mit "        \
    L"Administratorrechten ausgeführt. Installieren Sie Ambrel in einem Ordner, den nur Administratoren "    \
    L"ändern können, zum Beispiel unter \"Programme\".")                                                      \
  X(SER_PIPE_NAME_TAKEN,                                                                                      \
    L"The Ambrel service could not create its pipe %s (error %s): another program holds the "                 \
    L"name. Programs cannot reach the service until it is restarted.",                                        \
    L"Der Ambrel-Dienst konnte seine Pipe %s nicht anlegen (Fehler %s): Ein anderes Programm belegt den "     \
    L"Namen. Programme erreichen den Dienst erst wieder, wenn er neu gestartet wurde.")                       \
  X(TXT_BOX_FOLDER, L"Box folder", L"Ordner der Box")                                                         \
  X(TXT_BOX_PROPERTIES, L"Box properties", L"Eigenschaften der Box")                                          \
  X(INFO_BOX_PROPERTIES, L"How the files of your box are encrypted.",                                         \
    L"So werden die Dateien Ihrer Box verschlüsselt.")                                                        \
  X(TXT_KEY_FILE, L"Key file", L"Schlüsseldatei")                                                             \
  X(TXT_NO_KEY_FILE, L"none yet: the box is set up when it is first opened",                                  \
    L"noch keine: Die Box wird beim ersten Öffnen eingerichtet")                                              \
  X(TXT_FILE_CIPHER, L"File encryption", L"Dateiverschlüsselung")                                             \
  X(TXT_PASSWORD_KEY, L"Password key", L"Kennwortschlüssel")                                                  \
  X(TXT_WIPE_LEVEL, L"Plain copies overwritten", L"Unverschlüsselte Kopien überschrieben")                    \
  X(ERR_SETTINGS_DENIED, L"Your configuration does not allow you to change the settings.",                    \
    L"Ihre Konfiguration erlaubt Ihnen nicht, die Einstellungen zu ändern.")                                  \
  X(TXT_NEW_FOLDER, L"New folder", L"Neuer Ordner")                                                           \
  X(TXT_ADD_FILES, L"Add files to the box", L"Dateien zur Box hinzufügen")                                    \
  X(ASK_REPLACE_STORED, L"%s is already in the box. Replace it?", L"%s ist bereits in der Box. Ersetzen?")    \
  X(ERR_NAME_REFUSED, L"The name '%s' cannot be used. %s",                                                    \
    L"Der Name \"%s\" kann nicht verwendet werden. %s")                                                       \
  X(TXT_NAME_UNUSABLE, L"Name Windows cannot use", L"Name, den Windows nicht verwenden kann")                 \
  X(ERR_NAME_UNUSABLE,                                                                                        \
    L"Windows would turn the name '%s' into another name, so Ambrel leaves "                                  \
    L"it alone: nothing else is touched by mistake.",                                                         \
    L"Windows würde den Namen \"%s\" in einen anderen Namen umwandeln. Deshalb lässt Ambrel ihn "           \
    L"unverändert, damit nicht versehentlich etwas anderes berührt wird.")                                    \
  X(ASK_CUT_FILES,                                                                                            \
    L"Remove the selected files and folders from the box once they have been pasted "                         \
    L"elsewhere?",                                                                                            \
    L"Die ausgewählten Dateien und Ordner aus der Box entfernen, sobald sie an anderer Stelle eingefügt "   \
    L"wurden?")                                                                                               \
  X(ERR_NAME_CHARS,                                                                                           \
    L"A name cannot be empty, end in a dot or a blank, be a device name or "                                  \
    L"contain any of the characters \\ / : * ? \" < > |.",                                                    \
    L"Ein Name darf nicht leer sein, nicht auf einen Punkt oder ein Leerzeichen enden, kein Gerätename "     \
    L"sein und keines der Zeichen \\ / : * ? \" < > | enthalten.")                                            \
  X(INFO_KEPT_COPY,                                                                                           \
    L"Your changes to %s could not be stored in the box. The changed file is kept, not "                      \
    L"encrypted, at %s. Add it to the box when the box can be written again.",                                \
    L"Ihre Änderungen an %s konnten nicht in der Box gespeichert werden. Die geänderte Datei liegt "        \
    L"unverschlüsselt unter %s. Fügen Sie sie der Box hinzu, sobald die Box wieder beschreibbar ist.")        \
  X(ERR_NO_PROGRAM,                                                                                           \
    L"No program is set up to open %s. Choose one for files of this type in "                                 \
    L"Windows, then open the file again.",                                                                    \
    L"Zum Öffnen von %s ist kein Programm eingerichtet. Wählen Sie in Windows eines für Dateien dieses "   \
    L"Typs und öffnen Sie die Datei dann erneut.")                                                            \
  X(ERR_STORED_FILE_MISSING, L"%s does not exist. It may have been moved, renamed or removed.",               \
    L"%s ist nicht vorhanden. Die Datei wurde möglicherweise verschoben, umbenannt oder entfernt.")           \
  X(ERR_WATCH_START, L"Could not start process-watch-system!",                                                \
    L"Die Überwachung des Programms konnte nicht gestartet werden!")                                          \
  X(ERR_OPENED_FOLDER_MISSING,                                                                                \
    L"The folder of %s no longer exists, so your changes cannot be written back. Save them "                  \
    L"under another name.",                                                                                   \
    L"Der Ordner von %s ist nicht mehr vorhanden, daher können Ihre Änderungen nicht zurückgeschrieben "   \
    L"werden. Speichern Sie sie unter einem anderen Namen.")                                                  \
  X(INFO_CHANGES_KEPT,                                                                                        \
    L"Your changes to %s could not be written back into %s. The changed file is kept, not "                   \
    L"encrypted, at %s.",                                                                                     \
    L"Ihre Änderungen an %s konnten nicht in %s zurückgeschrieben werden. Die geänderte Datei liegt "      \
    L"unverschlüsselt unter %s.")                                                                             \
  X(ERR_NO_MAIL_PROGRAM,                                                                                      \
    L"No e-mail program is set up to send mail. Set one up in Windows, "                                      \
    L"then try again.",                                                                                       \
    L"Zum Senden von E-Mails ist kein E-Mail-Programm eingerichtet. Richten Sie eines in Windows ein "        \
    L"und versuchen Sie es dann erneut.")                                                                     \
  X(INFO_WAIT_OPEN_FILES, L"Waiting until the opened files are closed in their programs...",                  \
    L"Warten, bis die geöffneten Dateien in ihren Programmen geschlossen sind...")                            \
  X(ERR_FUNCTION_NOT_AVAILABLE, L"This function is not available in this installation (%s).",                 \
    L"Diese Funktion ist in dieser Installation nicht verfügbar (%s).")                                       \
  X(INFO_FUNCTION_DENIED, L"Your configuration does not allow this function.",                                \
    L"Ihre Konfiguration erlaubt diese Funktion nicht.")                                                      \
  X(ERR_CRYPT_INIT, L"The file operations could not be prepared.",                                            \
    L"Die Dateivorgänge konnten nicht vorbereitet werden.")                                                   \
  X(ERR_EXECUTE_OPERATION, L"Execute Operation with one or more objects failed!",                             \
    L"Der Vorgang ist für ein oder mehrere Objekte fehlgeschlagen!")                                          \
  X(ERR_OPTION_NOT_SUPPORTED, L"OPTION NOT SUPPORTED!", L"OPTION WIRD NICHT UNTERSTÜTZT!")                    \
  X(ERR_COMPRESS_FAILED, L"Do compress file(s) failed!", L"Komprimieren der Datei(en) fehlgeschlagen!")       \
  X(ERR_CRYPT_ASSISTANT_FAILED, L"Execute CryptAssisten failed!",                                             \
    L"Der Verschlüsselungsassistent ist fehlgeschlagen!")                                                     \
  X(ERR_FIND_FILE_FAILED, L"Execute FindFile failed!", L"Die Dateisuche ist fehlgeschlagen!")                 \
  X(ERR_FIND_DUPES_FAILED, L"Do find dupe file(s) failed!",                                                   \
    L"Die Suche nach doppelten Dateien ist fehlgeschlagen!")                                                  \
  X(ERR_WIPE_FAILED, L"The selection could not be wiped.",                                                    \
    L"Die Auswahl konnte nicht sicher gelöscht werden.")                                                      \
  X(ERR_PASTE_FAILED, L"The files could not be pasted.", L"Die Dateien konnten nicht eingefügt werden.")      \
  X(ERR_PASTE_NO_FILES, L"The clipboard holds no files to paste.",                                            \
    L"Die Zwischenablage enthält keine Dateien zum Einfügen.")                                                \
  X(ERR_PASTE_MOVE_DRIVE, L"%s is a whole drive. A drive can be copied, never moved.",                        \
    L"%s ist ein ganzes Laufwerk. Ein Laufwerk kann kopiert, aber nie verschoben werden.")                    \
  X(ASK_PASTE_ERROR, L"%s could not be pasted: %s Go on with the other files?",                               \
    L"%s konnte nicht eingefügt werden: %s Mit den anderen Dateien fortfahren?")                              \
  X(ASK_COULD_NOT_WIPE,                                                                                       \
    L"%s could not be wiped; it may be open in another program. Go on with the other sources?",               \
    L"%s konnte nicht sicher gelöscht werden; die Datei ist vielleicht in einem anderen Programm "           \
    L"geöffnet. Mit den anderen Quellen fortfahren?")                                                         \
  X(ERR_SEND_MAIL, L"The e-mail was not sent.", L"Die E-Mail wurde nicht gesendet.")                          \
  X(ERR_WIPE_NOT_ALL, L"Could not wipe all files - Check Logfile!",                                           \
    L"Nicht alle Dateien konnten sicher gelöscht werden - prüfen Sie das Protokoll!")                         \
  X(ERR_WIPE_NEEDS_DIALOG,                                                                                    \
    L"Whole drives, free space and duplicate files are wiped only in the wipe dialog.",                       \
    L"Ganze Laufwerke, freier Speicherplatz und doppelte Dateien werden nur im Dialog \"Sicher löschen\" "   \
    L"gelöscht.")                                                                                             \
  X(ERR_SYSTEM_FOLDER_LEFT, L"%s lies in a Windows or system folder and is left alone.",                      \
    L"%s liegt in einem Windows- oder Systemordner und bleibt unverändert.")                                  \
  X(ERR_UNKNOWN_MENU_COMMAND, L"%s is no menu command of the file operations.",                               \
    L"%s ist kein Menübefehl der Dateivorgänge.")                                                             \
  X(ERR_NOTHING_SELECTED, L"No file or folder was given.",                                                    \
    L"Es wurde keine Datei und kein Ordner angegeben.")                                                       \
  X(ERR_CLEANUP_WHOLE_DRIVE, L"%s is a whole drive. A clean-up empties folders, never drives.",               \
    L"%s ist ein ganzes Laufwerk. Eine Bereinigung leert Ordner, niemals Laufwerke.")                         \
  X(TXT_QUESTION, L"Question", L"Frage")                                                                      \
  X(ASK_READ_ONLY, L"%s is write-protected. %s", L"%s ist schreibgeschützt. %s")                              \
  X(ASK_READ_ONLY_REMOVE, L"Remove the write protection and go on?",                                          \
    L"Den Schreibschutz aufheben und fortfahren?")                                                            \
  X(ASK_FILE_EXISTS, L"%s already exists. Replace it?", L"%s ist bereits vorhanden. Ersetzen?")               \
  X(ASK_DRIVE_SELECTED, L"You selected the whole drive %s. Go on with every file on it?",                     \
    L"Sie haben das ganze Laufwerk %s ausgewählt. Mit allen Dateien darauf fortfahren?")                      \
  X(ASK_SEND_MAIL, L"Send %s by e-mail now?", L"%s jetzt per E-Mail senden?")                                 \
  X(ASK_ZERO_SIZE, L"%s is empty. Leave it as it is? (No encrypts it all the same.)",                         \
    L"%s ist leer. Unverändert lassen? (Mit \"Nein\" wird die Datei trotzdem verschlüsselt.)")                \
  X(TXT_FILE_PASSWORD_TITLE, L"Ambrel - file password", L"Ambrel - Kennwort der Datei")                       \
  X(INFO_FILE_PASSWORD, L"Enter the password of %s.", L"Geben Sie das Kennwort von %s ein.")                  \
  X(INFO_FILE_PASSWORD_FOUR_EYE, L"Each of you enters your own password of %s.",                              \
    L"Jeder von Ihnen gibt sein eigenes Kennwort von %s ein.")                                                \
  X(INFO_NEW_FILE_PASSWORD, L"Choose the password for %s. Without it the file cannot be recovered.",          \
    L"Wählen Sie das Kennwort für %s. Ohne das Kennwort kann die Datei nicht wiederhergestellt werden.")      \
  X(INFO_NEW_FILE_PASSWORD_FOUR_EYE, L"Each of you chooses a password for %s: both open it.",                 \
    L"Jeder von Ihnen wählt ein Kennwort für %s; beide zusammen öffnen die Datei.")                           \
  X(INFO_CARD_PASSWORD, L"Enter the password of %s from the smart card in %s.",                               \
    L"Geben Sie das Kennwort von %s von der Smartcard in %s ein.")                                            \
  X(ERR_NOT_SYMM_FILE, L"The current file '%s' is not a valid SYMM-CRYPT-FILE (%s)",                          \
    L"Die Datei \"%s\" ist keine gültige mit Kennwort verschlüsselte Datei (%s)")                             \
  X(ERR_CR2_FILE, L"%s: %s", L"%s: %s")                                                                       \
  X(ERR_OTHER_KEY, L"The file was encrypted with another key.",                                               \
    L"Die Datei wurde mit einem anderen Schlüssel verschlüsselt.")                                            \
  X(TXT_MAIL_SUBJECT, L"Encrypted file %s", L"Verschlüsselte Datei %s")                                       \
  X(INFO_PASSWORD_QUALITY,                                                                                    \
    L"This password is too weak. Use at least 10 characters and mix "                                         \
    L"letters, digits and signs.",                                                                            \
    L"Dieses Kennwort ist zu schwach. Verwenden Sie mindestens 10 Zeichen und mischen Sie Buchstaben, "       \
    L"Ziffern und Sonderzeichen.")                                                                            \
  X(TXT_SELECT_TARGET_FOLDER, L"Select the target folder", L"Wählen Sie den Zielordner")                      \
  X(TXT_SAVE_AS, L"Save as", L"Speichern unter")                                                              \
  X(CRYPT_OP_GENERAL, L"Working", L"In Arbeit")                                                               \
  X(CRYPT_OP_GENERAL_INFO, L"Preparing the files...", L"Die Dateien werden vorbereitet...")                   \
  X(CRYPT_OP_COUNT_INFO, L"Counting the files...", L"Die Dateien werden gezählt...")                          \
  X(CRYPT_OP_ZIP, L"Zipping", L"Komprimieren")                                                                \
  X(CRYPT_OP_ZIP_INFO, L"Packing the files into one zip file...",                                             \
    L"Die Dateien werden in eine ZIP-Datei gepackt...")                                                       \
  X(CRYPT_OP_PACK, L"Packing for mail", L"Für E-Mail packen")                                                 \
  X(CRYPT_OP_PACK_INFO, L"Signing and encrypting for the recipients...",                                      \
    L"Für die Empfänger wird signiert und verschlüsselt...")                                                  \
  X(CRYPT_OP_UNPACK, L"Unpacking", L"Entpacken")                                                              \
  X(CRYPT_OP_UNPACK_INFO, L"Decrypting the mail container and checking its signature...",                     \
    L"Der Mail-Container wird entschlüsselt und seine Signatur geprüft...")                                   \
  X(CRYPT_OP_SIGN, L"Signing", L"Signieren")                                                                  \
  X(CRYPT_OP_SIGN_INFO, L"Signing the files...", L"Die Dateien werden signiert...")                           \
  X(CRYPT_OP_VERIFY, L"Verifying", L"Prüfen")                                                                 \
  X(CRYPT_OP_VERIFY_INFO, L"Checking the signatures...", L"Die Signaturen werden geprüft...")                 \
  X(CRYPT_OP_ENCRYPT, L"Encrypting", L"Verschlüsseln")                                                        \
  X(CRYPT_OP_ENCRYPT_INFO, L"Encrypting the files...", L"Die Dateien werden verschlüsselt...")                \
  X(CRYPT_OP_DECRYPT, L"Decrypting", L"Entschlüsseln")                                                        \
  X(CRYPT_OP_DECRYPT_INFO, L"Decrypting the files...", L"Die Dateien werden entschlüsselt...")                \
  X(CRYPT_OP_PASTE, L"Pasting", L"Einfügen")                                                                  \
  X(CRYPT_OP_PASTE_INFO, L"Copying the files...", L"Die Dateien werden kopiert...")                           \
  X(CRYPT_OP_MOVE, L"Moving", L"Verschieben")                                                                 \
  X(CRYPT_OP_MOVE_INFO, L"Moving the files...", L"Die Dateien werden verschoben...")                          \
  X(CRYPT_OP_FIND, L"Searching", L"Suchen")                                                                   \
  X(CRYPT_OP_FIND_INFO, L"Searching the files...", L"Die Dateien werden durchsucht...")                       \
  X(CRYPT_OP_UNZIP, L"Unzipping", L"Entpacken")                                                               \
  X(CRYPT_OP_UNZIP_INFO, L"Unpacking the zip file...", L"Die ZIP-Datei wird entpackt...")                     \
  X(CRYPT_OP_WIPE, L"Wiping", L"Sicher löschen")                                                              \
  X(CRYPT_OP_WIPE_INFO, L"Overwriting and removing the files...",                                             \
    L"Die Dateien werden überschrieben und entfernt...")                                                      \
  X(CRYPT_OP_DELETE, L"Deleting", L"Löschen")                                                                 \
  X(CRYPT_OP_DELETE_INFO, L"Removing the files...", L"Die Dateien werden entfernt...")                        \
  X(CRYPT_OP_CLEANUP, L"Cleaning up", L"Bereinigen")                                                          \
  X(CRYPT_OP_CLEANUP_INFO, L"Wiping the folder...", L"Der Ordner wird sicher gelöscht...")                    \
  X(CRYPT_OP_FAILED, L"%s failed", L"%s fehlgeschlagen")                                                      \
  X(CRYPT_OP_FAILED_INFO, L"This file could not be processed. Press Cancel to stop.",                         \
    L"Diese Datei konnte nicht verarbeitet werden. Klicken Sie auf \"Abbrechen\", um aufzuhören.")            \
  X(ERR_KDF_TOO_COSTLY,                                                                                       \
    L"The file asks for more work to check a password than this program allows "                              \
    L"(at most 256 MiB of memory and four times its own time).",                                              \
    L"Die Datei verlangt für die Prüfung eines Kennworts mehr Aufwand, als dieses Programm zulässt "       \
    L"(höchstens 256 MiB Speicher und das Vierfache der eigenen Zeit).")                                      \
  X(ERR_FOLDER_NOT_PRIVATE, L"The folder %s is not used for plain copies: %s.",                               \
    L"Der Ordner %s wird nicht für unverschlüsselte Kopien verwendet: %s.")                                   \
  X(TXT_FOLDER_IS_LINK, L"it is a link to another place", L"er ist eine Verknüpfung an einen anderen Ort")    \
  X(TXT_FOLDER_FOREIGN_OWNER, L"it belongs to another user", L"er gehört einem anderen Benutzer")             \
  X(TXT_FOLDER_NOT_A_FOLDER, L"a file of that name is in its place",                                          \
    L"an seiner Stelle liegt eine Datei dieses Namens")                                                       \
  X(TXT_FOLDER_OWNER_UNREADABLE, L"its owner cannot be read", L"sein Besitzer kann nicht gelesen werden")     \
  X(ERR_PASTE_LINK_SKIPPED,                                                                                   \
    L"%s was left out: it is a link (a junction or symbolic link) to another place, and a paste never "       \
    L"writes, lists or removes anything through a link.",                                                     \
    L"%s wurde ausgelassen: Es ist eine Verknüpfung (Abzweigung oder symbolischer Link) an einen "           \
    L"anderen Ort, und beim Einfügen wird nie etwas über eine Verknüpfung geschrieben, aufgelistet oder "  \
    L"entfernt.")                                                                                             \
  X(SHELL_ENCRYPT_PASSWORD, L"Encrypt with password", L"Mit Kennwort verschlüsseln")                          \
  X(SHELL_ENCRYPT_PASSWORD_HELP,                                                                              \
    L"Encrypts the selected files with a password into password-encrypted files (.cr2).",                     \
    L"Verschlüsselt die ausgewählten Dateien mit einem Kennwort (.cr2).")                                     \
  X(SHELL_DECRYPT_PASSWORD, L"Decrypt", L"Entschlüsseln")                                                     \
  X(SHELL_DECRYPT_PASSWORD_HELP, L"Decrypts the selected password-encrypted files (.cr2).",                   \
    L"Entschlüsselt die ausgewählten mit Kennwort verschlüsselten Dateien (.cr2).")                           \
  X(SHELL_SIGN, L"Sign", L"Signieren")                                                                        \
  X(SHELL_SIGN_HELP, L"Signs the selected files with your certificate (.sgn).",                               \
    L"Signiert die ausgewählten Dateien mit Ihrem Zertifikat (.sgn).")                                        \
  X(SHELL_VERIFY, L"Verify signature", L"Signatur prüfen")                                                    \
  X(SHELL_VERIFY_HELP, L"Checks the signatures of the selected signed files (.sgn).",                         \
    L"Prüft die Signaturen der ausgewählten signierten Dateien (.sgn).")                                      \
  X(SHELL_ENCRYPT_CERT, L"Encrypt for certificates", L"Für Zertifikate verschlüsseln")                        \
  X(SHELL_ENCRYPT_CERT_HELP,                                                                                  \
    L"Encrypts the selected files for the certificates of their recipients (.crp).",                          \
    L"Verschlüsselt die ausgewählten Dateien für die Zertifikate ihrer Empfänger (.crp).")                    \
  X(SHELL_DECRYPT_CERT, L"Decrypt with certificate", L"Mit Zertifikat entschlüsseln")                         \
  X(SHELL_DECRYPT_CERT_HELP, L"Decrypts the selected certificate-encrypted files (.crp).",                    \
    L"Entschlüsselt die ausgewählten mit Zertifikat verschlüsselten Dateien (.crp).")                         \
  X(SHELL_PACK_MAIL, L"Pack mail container", L"Mail-Container packen")                                        \
  X(SHELL_PACK_MAIL_HELP, L"Packs the selected files into a signed and encrypted mail container (.sme).",     \
    L"Packt die ausgewählten Dateien in einen signierten und verschlüsselten Mail-Container (.sme).")         \
  X(SHELL_UNPACK_MAIL, L"Unpack mail container", L"Mail-Container entpacken")                                 \
  X(SHELL_UNPACK_MAIL_HELP, L"Unpacks the selected mail containers (.sme).",                                  \
    L"Entpackt die ausgewählten Mail-Container (.sme).")                                                      \
  X(SHELL_ZIP, L"Zip", L"ZIP-komprimieren")                                                                   \
  X(SHELL_ZIP_HELP, L"Packs the selected files and folders into a zip file.",                                 \
    L"Packt die ausgewählten Dateien und Ordner in eine ZIP-Datei.")                                          \
  X(SHELL_UNZIP, L"Unzip", L"ZIP entpacken")                                                                  \
  X(SHELL_UNZIP_HELP, L"Unpacks the selected zip file into its folder.",                                      \
    L"Entpackt die ausgewählte ZIP-Datei in ihren Ordner.")                                                   \
  X(SHELL_WIPE, L"Wipe", L"Sicher löschen")                                                                   \
  X(SHELL_WIPE_HELP,                                                                                          \
    L"Overwrites the selected files and folders and removes them; they cannot be recovered.",                 \
    L"Überschreibt die ausgewählten Dateien und Ordner und entfernt sie; sie können nicht "                \
    L"wiederhergestellt werden.")                                                                             \
  X(SHELL_PASTE, L"Paste from the clipboard", L"Aus der Zwischenablage einfügen")                             \
  X(SHELL_PASTE_HELP, L"Copies the files on the clipboard into this folder.",                                 \
    L"Kopiert die Dateien aus der Zwischenablage in diesen Ordner.")                                          \
  X(SHELL_ADD_TO_BOX, L"Add to box", L"Zur Box hinzufügen")                                                   \
  X(SHELL_ADD_TO_BOX_HELP, L"Encrypts the selected files and folders into the box that Ambrel shows.",        \
    L"Verschlüsselt die ausgewählten Dateien und Ordner in die Box, die Ambrel anzeigt.")                     \
  X(BTN_OPEN_ENTRY, L"&Open", L"Ö&ffnen")                                                                     \
  X(BTN_SELECT_ALL, L"Select &all", L"&Alles auswählen")                                                      \
  X(BTN_PARENT_FOLDER, L"&Up one folder", L"Eine Ebene nach o&ben")                                           \
  X(INFO_SERVICE_NEEDS_INSTALL, L"The watch folder needs Ambrel installed in Program Files.",                 \
    L"Der Überwachungsordner erfordert eine Installation von Ambrel unter \"Programme\".")                    \
  X(ERR_NO_ENCRYPTION_CERT, L"No Encryption Certificate found!",                                              \
    L"Kein Verschlüsselungszertifikat gefunden!")                                                             \
  X(ERR_NO_SIGNATURE_CERT, L"No Signature Certificate found!", L"Kein Signaturzertifikat gefunden!")          \
  X(INFO_PACK_FOR, L"Packing a mail container for %s", L"Mail-Container für %s wird gepackt")                 \
  X(INFO_SOURCE_KEPT_FOR_OTHERS,                                                                              \
    L"'%s' was kept: you are none of the mail container's recipients, so you could not open it again.",       \
    L"\"%s\" wurde behalten: Sie gehören nicht zu den Empfängern des Mail-Containers und könnten ihn "     \
    L"daher nicht wieder öffnen.")                                                                            \
  X(ASK_OLD_SME_FORMAT,                                                                                       \
    L"'%s' is a mail container in the old layout (signature outside, encryption inside). Unpack it?",         \
    L"\"%s\" ist ein Mail-Container im alten Aufbau (Signatur außen, Verschlüsselung innen). Entpacken?")     \
  X(ERR_NOT_A_MAIL_CONTAINER, L"The file is signed but not encrypted: it is no mail container.",              \
    L"Die Datei ist signiert, aber nicht verschlüsselt: Sie ist kein Mail-Container.")                        \
  X(INFO_SIGNATURE_VALID, L"The signature is valid.", L"Die Signatur ist gültig.")                            \
  X(ERR_SIGNER_NOT_TRUSTED, L"The signature cannot be trusted: %s",                                           \
    L"Der Signatur kann nicht vertraut werden: %s")                                                           \
  X(ERR_NO_RECIPIENTS, L"No recipients were chosen for the mail container.",                                  \
    L"Für den Mail-Container wurden keine Empfänger gewählt.")                                                \
  X(TXT_CHOOSE_RECIPIENTS, L"Choose the recipients", L"Empfänger auswählen")                                  \
  X(ERR_NOT_CERT_FILE, L"'%s' is no file this operation reads (%s).",                                         \
    L"\"%s\" ist keine Datei, die dieser Vorgang lesen kann (%s).")                                           \
  X(ASK_REPACK_MAIL,                                                                                          \
    L"Your changes to '%s' will be packed into the mail container again: signed by you and encrypted for "    \
    L"its recipients. Go on?",                                                                                \
    L"Ihre Änderungen an \"%s\" werden wieder in den Mail-Container gepackt: von Ihnen signiert und für "   \
    L"seine Empfänger verschlüsselt. Fortfahren?")                                                            \
  X(ERR_NOT_REPACKED, L"The changes were not packed into the mail container again.",                          \
    L"Die Änderungen wurden nicht wieder in den Mail-Container gepackt.")                                     \
  X(TXT_FILE_CIPHER_DETAIL, L"AES-256-GCM, 64 KiB chunks, a key per file (HKDF-SHA256)",                      \
    L"AES-256-GCM, Blöcke zu 64 KiB, ein Schlüssel je Datei (HKDF-SHA256)")                                   \
  X(TXT_PASSWORD_KEY_DETAIL, L"Argon2id, %s passes, %s MiB, %s lane(s); AES key wrap",                        \
    L"Argon2id, %s Durchläufe, %s MiB, %s Spur(en); AES Key Wrap")                                            \
  X(DLG_OK, L"OK", L"OK")                                                                                     \
  X(DLG_CANCEL, L"Cancel", L"Abbrechen")                                                                      \
  X(DLG_YES, L"&Yes", L"&Ja")                                                                                 \
  X(DLG_YES_ALL, L"Yes to &all", L"Ja, &alle")                                                                \
  X(DLG_NO, L"&No", L"&Nein")                                                                                 \
  X(DLG_NO_ALL, L"No to a&ll", L"Nein, &keine")                                                               \
  X(DLG_GO_ON, L"&Go on", L"&Weiter")                                                                         \
  X(DLG_SIGNATURE, L"Signature", L"Signatur")                                                                 \
  X(DLG_SIGNED_BY, L"Signed by %s", L"Signiert von %s")                                                       \
  X(DLG_SIGNATURE_BAD, L"NOT valid: the signature of %s", L"NICHT gültig: die Signatur von %s")               \
  X(DLG_SIGNATURE_NOT_VALID, L"Signature NOT valid", L"Signatur NICHT gültig")                                \
  X(DLG_UNKNOWN_SIGNER, L"an unknown signer", L"einem unbekannten Unterzeichner")                             \
  X(DLG_ABOUT_TITLE, L"About %s", L"Info über %s")                                                            \
  X(DLG_ABOUT_TEXT,                                                                                           \
    L"%s\nVersion %s\n\nKeeps your files in an encrypted box. Each file is stored encrypted and opened "      \
    L"only through this program.",                                                                            \
    L"%s\nVersion %s\n\nBewahrt Ihre Dateien in einer verschlüsselten Box auf. Jede Datei wird "             \
    L"verschlüsselt gespeichert und nur über dieses Programm geöffnet.")                                      \
  X(DLG_CURRENT_PASSWORD, L"&Current password:", L"&Aktuelles Kennwort:")                                     \
  X(DLG_PASSWORD, L"&Password:", L"&Kennwort:")                                                               \
  X(DLG_NEW_PASSWORD, L"&New password:", L"&Neues Kennwort:")                                                 \
  X(DLG_CONFIRM_NEW_PASSWORD, L"C&onfirm new password:", L"Neues Kennwort &bestätigen:")                      \
  X(DLG_FIRST_PASSWORD, L"First person, &password:", L"Erste Person, &Kennwort:")                             \
  X(DLG_FIRST_NEW_PASSWORD, L"First person, &new password:", L"Erste Person, &neues Kennwort:")               \
  X(DLG_FIRST_CONFIRM, L"First person, c&onfirm:", L"Erste Person, &bestätigen:")                             \
  X(DLG_SECOND_PASSWORD, L"Second person, p&assword:", L"Zweite Person, K&ennwort:")                          \
  X(DLG_SECOND_NEW_PASSWORD, L"Second person, n&ew password:", L"Zweite Person, n&eues Kennwort:")            \
  X(DLG_SECOND_CONFIRM, L"Second person, con&firm:", L"Zweite Person, bes&tätigen:")                          \
  X(DLG_SECURE_PASSWORD, L"&Secure password", L"&Sicheres Kennwort")                                          \
  X(DLG_SMART_CARD, L"Password kept on a s&mart card", L"Kennwort auf einer S&martcard")                      \
  X(DLG_CAPS_LOCK, L"Caps Lock is on.", L"Die Feststelltaste ist aktiviert.")                                 \
  X(DLG_STRENGTH, L"Strength: %s", L"Stärke: %s")                                                             \
  X(DLG_FIRST_PERSON_ADVICE, L"First person: %s", L"Erste Person: %s")                                        \
  X(DLG_SECOND_PERSON_ADVICE, L"Second person: %s", L"Zweite Person: %s")                                     \
  X(DLG_ENTER_CURRENT_PASSWORD, L"Enter your current password.", L"Geben Sie Ihr aktuelles Kennwort ein.")    \
  X(DLG_PASSWORD_TOO_LONG, L"Use at most %s characters.", L"Verwenden Sie höchstens %s Zeichen.")             \
  X(DLG_PASSWORD_UNCHANGED, L"Choose a password other than the current one.",                                 \
    L"Wählen Sie ein anderes Kennwort als das aktuelle.")                                                     \
  X(DLG_CONFIRM_AGAIN, L"Type the new password again to confirm it.",                                         \
    L"Geben Sie das neue Kennwort zur Bestätigung noch einmal ein.")                                          \
  X(DLG_PASSWORDS_DIFFER, L"The passwords do not match.", L"Die Kennwörter stimmen nicht überein.")           \
  X(PWD_ENTER, L"Enter a password.", L"Geben Sie ein Kennwort ein.")                                          \
  X(PWD_TOO_SHORT, L"Use at least %s characters.", L"Verwenden Sie mindestens %s Zeichen.")                   \
  X(PWD_STRONGER, L"Choose a stronger password.", L"Wählen Sie ein stärkeres Kennwort.")                      \
  X(PWD_COMMON_WORD, L"Avoid common words and passwords.", L"Vermeiden Sie gängige Wörter und Kennwörter.")   \
  X(PWD_YEAR, L"Avoid years and dates.", L"Vermeiden Sie Jahreszahlen und Datumsangaben.")                    \
  X(PWD_SEQUENCE, L"Avoid sequences like abcd, 1234 or qwerty.",                                              \
    L"Vermeiden Sie Folgen wie abcd, 1234 oder qwertz.")                                                      \
  X(PWD_REPEAT, L"Avoid repeated characters and patterns.",                                                   \
    L"Vermeiden Sie wiederholte Zeichen und Muster.")                                                         \
  X(PWD_MIX, L"Mix upper and lower case, digits and symbols.",                                                \
    L"Mischen Sie Groß- und Kleinbuchstaben, Ziffern und Sonderzeichen.")                                     \
  X(PWD_LONGER, L"Longer passwords are stronger.", L"Längere Kennwörter sind stärker.")                       \
  X(PWD_WEAK, L"weak", L"schwach")                                                                            \
  X(PWD_FAIR, L"fair", L"mittel")                                                                             \
  X(PWD_GOOD, L"good", L"gut")                                                                                \
  X(PWD_STRONG, L"strong", L"stark")                                                                          \
  X(DLG_PROGRESS_REMOVING, L"Removing", L"Entfernen")                                                         \
  X(DLG_PROGRESS_REFRESHING, L"Refreshing", L"Aktualisieren")                                                 \
  X(DLG_YOUR_SETTINGS, L"Your settings", L"Ihre Einstellungen")                                               \
  X(DLG_ALL_USERS, L"All users of this computer", L"Alle Benutzer dieses Computers")                          \
  X(DLG_WIPE_LABEL, L"&Wipe plain copies:", L"&Kopien überschreiben:")                                        \
  X(DLG_TRACE_LABEL, L"&Trace logs:", L"&Protokolle:")                                                        \
  X(DLG_LANGUAGE_LABEL, L"&Language:", L"Sp&rache:")                                                          \
  X(DLG_SERVICE_LABEL, L"&Service start:", L"&Dienststart:")                                                  \
  X(DLG_ASK_ME, L"&Ask me before Ambrel is set up for me",                                                    \
    L"&Fragen, bevor Ambrel für mich eingerichtet wird")                                                      \
  X(DLG_ASK_NEW_USERS, L"Ask &new users before Ambrel is set up for them",                                    \
    L"&Neue Benutzer fragen, bevor Ambrel für sie eingerichtet wird")                                         \
  X(DLG_ADMIN_ONLY, L"Only an administrator can change these settings.",                                      \
    L"Nur ein Administrator kann diese Einstellungen ändern.")                                                \
  X(DLG_WIPE_DELETE_ONLY, L"Delete only", L"Nur löschen")                                                     \
  X(DLG_WIPE_ONE_PASS, L"1 pass", L"1 Durchgang")                                                             \
  X(DLG_WIPE_PASSES, L"%s passes", L"%s Durchgänge")                                                          \
  X(DLG_TRACE_OFF, L"0 - Off", L"0 - Aus")                                                                    \
  X(DLG_TRACE_NORMAL, L"3 - Normal", L"3 - Normal")                                                           \
  X(DLG_TRACE_ALL, L"9 - Everything", L"9 - Alles")                                                           \
  X(DLG_SERVICE_AUTOMATIC, L"Automatic", L"Automatisch")                                                      \
  X(DLG_SERVICE_ON_DEMAND, L"On demand", L"Manuell")                                                          \
  X(DLG_SERVICE_DISABLED, L"Disabled", L"Deaktiviert")                                                        \
  X(DLG_SERVICE_NOT_INSTALLED, L"Not installed", L"Nicht installiert")                                        \
  X(DLG_LANGUAGE_SYSTEM, L"System default", L"Wie Windows")                                                   \
  X(DLG_LANGUAGE_ENGLISH, L"English", L"English")                                                             \
  X(DLG_LANGUAGE_GERMAN, L"Deutsch", L"Deutsch")                                                              \
  X(SER_RUN_WAIT, L"running control service... please wait!",                                                 \
    L"Steuerdienst wird ausgeführt... bitte warten!")                                                         \
  X(SER_INSTALL_WAIT, L"installing control service... please wait!",                                          \
    L"Steuerdienst wird installiert... bitte warten!")                                                        \
  X(SER_REMOVE_WAIT, L"removing control service... please wait!",                                             \
    L"Steuerdienst wird entfernt... bitte warten!")                                                           \
  X(SER_START_WAIT, L"starting control service... please wait!",                                              \
    L"Steuerdienst wird gestartet... bitte warten!")                                                          \
  X(SER_STOP_WAIT, L"stopping control service... please wait!",                                               \
    L"Steuerdienst wird beendet... bitte warten!")                                                            \
  X(SER_DONE, L"OK!", L"OK!")                                                                                 \
  X(ERR_FILE_PATH, L"Could not analyse filepath!", L"Der Dateipfad konnte nicht ausgewertet werden!")         \
  X(ERR_INSTALL_FOLDER_UNKNOWN, L"The installation folder is not known.",                                     \
    L"Der Installationsordner ist nicht bekannt.")                                                            \
  X(ERR_NO_SESSION_PROMPT, L"No prompt for this session.", L"Für diese Sitzung liegt keine Abfrage vor.")     \
  X(ERR_NO_SESSION_ID, L"No valid session identifier.", L"Keine gültige Sitzungskennung.")                    \
  X(ERR_CRYPTO_LIBRARY, L"The cryptographic library could not be initialised.",                               \
    L"Die Kryptografie-Bibliothek konnte nicht gestartet werden.")                                            \
  X(KEY_CTRL, L"Ctrl", L"Strg")                                                                               \
  X(KEY_SHIFT, L"Shift", L"Umschalt")                                                                         \
  X(KEY_ALT, L"Alt", L"Alt")                                                                                  \
  X(KEY_DEL, L"Del", L"Entf")                                                                                 \
  X(KEY_INS, L"Ins", L"Einfg")                                                                                \
  X(KEY_ENTER, L"Enter", L"Eingabe")                                                                          \
  X(KEY_ESC, L"Esc", L"Esc")                                                                                  \
  X(KEY_BACKSPACE, L"Backspace", L"Rücktaste")                                                                \
  X(ASK_WIPE_LEFT_COPIES, L"Wipe the plain copies left in '%s'?",                                             \
    L"Die in \"%s\" verbliebenen unverschlüsselten Kopien sicher löschen?")                                   \
  X(WIPE_REFUSED_SYSTEM, L"%s is a system folder or lies in one: it is never wiped.",                         \
    L"%s ist ein Systemordner oder liegt in einem: er wird nie sicher gelöscht.")                             \
  X(WIPE_REFUSED_SYSTEM_ROOT, L"%s is the root of the system drive: it is never wiped.",                      \
    L"%s ist das Stammverzeichnis des Systemlaufwerks: es wird nie sicher gelöscht.")                         \
  X(WIPE_DRIVE_NOT_REMOVABLE, L"%s is not a removable drive: only its free space can be wiped.",              \
    L"%s ist kein Wechseldatenträger: nur sein freier Speicher kann sicher gelöscht werden.")                 \
  X(WIPE_DRIVE_IS_SYSTEM, L"%s is the system drive: only its free space can be wiped.",                       \
    L"%s ist das Systemlaufwerk: nur sein freier Speicher kann sicher gelöscht werden.")                      \
  X(TXT_DESTROY_DRIVES, L"Wipe drives", L"Laufwerke sicher löschen")                                          \
  X(BTN_CERTIFICATES, L"&Certificates...", L"&Zertifikate...")                                                \
  X(ERR_SECURITY_KEY_FAILED, L"The security key could not be used: %s",                                       \
    L"Der Sicherheitsschlüssel konnte nicht verwendet werden: %s")                                            \
  X(ERR_SECURITY_KEY_NO_SECRET,                                                                               \
    L"This security key cannot unlock a box: it does not offer the hmac-secret extension.",                   \
    L"Dieser Sicherheitsschlüssel kann keine Box entsperren: er bietet die Erweiterung "                     \
    L"hmac-secret nicht an.")                                                                                 \
  X(ERR_SECURITY_KEY_ENROLLED, L"This security key is already enrolled for the box.",                         \
    L"Dieser Sicherheitsschlüssel ist für die Box bereits eingerichtet.")                                     \
  X(ERR_SECURITY_KEY_WRONG, L"This security key does not open the box.",                                      \
    L"Dieser Sicherheitsschlüssel öffnet die Box nicht.")                                                     \
  X(SIZE_ONE_BYTE, L"1 byte", L"1 Byte")                                                                      \
  X(SIZE_BYTES, L"%s bytes", L"%s Bytes")                                                                     \
  X(TXT_ERROR_CODE, L"error %s", L"Fehler %s")                                                                \
  X(COL_FOLDER, L"Folder", L"Ordner")                                                                         \
  X(COL_MODIFIED, L"Modified", L"Geändert")                                                                   \
  X(WIPE_TITLE, L"Wipe", L"Sicher löschen")                                                                   \
  X(WIPE_REFUSED, L"refused", L"abgelehnt")                                                                   \
  X(WIPE_FREE, L"%s free", L"%s frei")                                                                        \
  X(WIPE_IS_WHOLE_DRIVE, L"%s is a whole drive: only the drive wipe wipes drives.",                           \
    L"%s ist ein ganzes Laufwerk: Ganze Laufwerke löscht nur \"Laufwerke sicher löschen\".")                  \
  X(WIPE_NOT_WIPED, L"Not wiped: %s", L"Nicht sicher gelöscht: %s")                                           \
  X(WIPE_FILES_INTRO, L"These files and folders will be overwritten and removed. They cannot be recovered.",  \
    L"Diese Dateien und Ordner werden überschrieben und entfernt. Sie lassen sich danach nicht "             \
    L"wiederherstellen.")                                                                                     \
  X(WIPE_TOTAL_ONE, L"1 file, %s", L"1 Datei, %s")                                                            \
  X(WIPE_TOTAL, L"%s files, %s", L"%s Dateien, %s")                                                           \
  X(WIPE_FREE_SPACE_INTRO,                                                                                    \
    L"The free space of the chosen drive will be overwritten, so that deleted files cannot be "               \
    L"recovered. The files on the drive stay.",                                                               \
    L"Der freie Speicher des gewählten Laufwerks wird überschrieben, damit gelöschte Dateien nicht "       \
    L"wiederhergestellt werden können. Die Dateien auf dem Laufwerk bleiben erhalten.")                       \
  X(WIPE_NOT_LOCAL, L"%s is no local drive: its free space cannot be wiped from here.",                       \
    L"%s ist kein lokales Laufwerk: Sein freier Speicher kann von hier aus nicht sicher gelöscht "           \
    L"werden.")                                                                                               \
  X(WIPE_WHOLE_ADMIN_ONLY, L"A whole drive is wiped only by the administrative program (AmbrelSetup).",       \
    L"Ein ganzes Laufwerk löscht nur das Verwaltungsprogramm (AmbrelSetup) sicher.")                          \
  X(WIPE_WHOLE_AS_ADMIN_OFFER,                                                                                \
    L"To wipe everything on them instead, choose \"Wipe everything as administrator\": the administrative "   \
    L"program then asks you to confirm with the drives' letters and labels.",                                 \
    L"Um stattdessen alles darauf sicher zu löschen, wählen Sie \"Alles als Administrator löschen\": Das " \
    L"Verwaltungsprogramm fragt dann nach Buchstaben und Bezeichnung der Laufwerke.")                         \
  X(WIPE_AS_ADMIN_BUTTON, L"Wipe e&verything as administrator...", L"Alles als Administrator &löschen...")    \
  X(WIPE_DRIVES_INTRO,                                                                                        \
    L"The free space of these drives will be overwritten, so that deleted files cannot be recovered.",        \
    L"Der freie Speicher dieser Laufwerke wird überschrieben, damit gelöschte Dateien nicht "               \
    L"wiederhergestellt werden können.")                                                                      \
  X(WIPE_WHOLE_OFFER, L"To wipe everything on them instead, tick the box below and type: %s",                 \
    L"Um stattdessen alles darauf sicher zu löschen, setzen Sie unten das Häkchen und geben Sie ein: "      \
    L"%s")                                                                                                    \
  X(WIPE_COL_IN_FOLDER, L"In folder", L"Im Ordner")                                                           \
  X(WIPE_COL_NOTE, L"Note", L"Hinweis")                                                                       \
  X(WIPE_IN_TOTAL, L"In total: %s", L"Insgesamt: %s")                                                         \
  X(WIPE_DRIVE_LABEL, L"&Drive:", L"&Laufwerk:")                                                              \
  X(WIPE_OVERWRITE_LABEL, L"&Overwrite:", L"Ü&berschreiben:")                                                 \
  X(WIPE_WHOLE_CHECK, L"Wipe &everything on the drives, not only their free space",                           \
    L"&Alles auf den Laufwerken sicher löschen, nicht nur den freien Speicher")                               \
  X(WIPE_TYPE_TO_CONFIRM, L"&Type \"%s\" to confirm:", L"Zur Bestätigung \"%s\" &eingeben:")                  \
  X(WIPE_SURE, L"I &understand that wiped files cannot be recovered",                                         \
    L"Mir ist &klar, dass sicher gelöschte Dateien verloren sind")                                            \
  X(WIPE_BUTTON, L"&Wipe", L"Sicher &löschen")                                                                \
  X(WIPE_PROGRESS, L"Overwriting and removing...", L"Wird überschrieben und entfernt...")                     \
  X(WIPE_REPORT_INTRO, L"These could not be wiped:", L"Diese konnten nicht sicher gelöscht werden:")          \
  X(DUP_TITLE, L"Duplicate files", L"Duplikate")                                                              \
  X(DUP_ALL_TICKED, L"Every file of a group is ticked; one of them must stay. Untick one of:%s",              \
    L"Alle Dateien einer Gruppe sind markiert; eine davon muss bleiben. Heben Sie die Markierung bei "        \
    L"einer davon auf:%s")                                                                                    \
  X(DUP_NO_COPY, L"This file has no copy in the list: %s",                                                    \
    L"Zu dieser Datei gibt es keine Kopie in der Liste: %s")                                                  \
  X(DUP_LISTING, L"Listing the files...", L"Dateien werden aufgelistet...")                                   \
  X(DUP_LISTING_SO_FAR, L"Listing the files... %s so far", L"Dateien werden aufgelistet... bisher %s")        \
  X(DUP_COMPARING, L"Comparing %s of %s files...", L"%s von %s Dateien werden verglichen...")                 \
  X(DUP_STOPPED, L"Stopped.", L"Angehalten.")                                                                 \
  X(DUP_NONE, L"No files of equal content among %s files.",                                                   \
    L"Keine Dateien mit gleichem Inhalt unter %s Dateien.")                                                   \
  X(DUP_FOUND_ONE, L"1 group of equal files (%s files of %s); the copies take %s.",                           \
    L"1 Gruppe gleicher Dateien (%s von %s Dateien); die Kopien belegen %s.")                                 \
  X(DUP_FOUND, L"%s groups of equal files (%s files of %s); the copies take %s.",                             \
    L"%s Gruppen gleicher Dateien (%s von %s Dateien); die Kopien belegen %s.")                               \
  X(DUP_UNREADABLE, L"Not readable: %s.", L"Nicht lesbar: %s.")                                               \
  X(DUP_TICK_FIRST,                                                                                           \
    L"Tick the copies to wipe first (\"Tick copies\" ticks all but the oldest of each group).",               \
    L"Markieren Sie zuerst die Kopien, die sicher gelöscht werden sollen (\"Kopien markieren\" "             \
    L"markiert in jeder Gruppe alle außer der ältesten Datei).")                                              \
  X(DUP_WIPE_FAILED, L"The copies could not be wiped. %s",                                                    \
    L"Die Kopien konnten nicht sicher gelöscht werden. %s")                                                   \
  X(DUP_INTRO,                                                                                                \
    L"Files with equal content are listed in groups. Tick the copies you want to wipe; one file of "          \
    L"each group always stays.",                                                                              \
    L"Dateien mit gleichem Inhalt stehen in Gruppen. Markieren Sie die Kopien, die Sie sicher löschen "      \
    L"möchten; eine Datei jeder Gruppe bleibt immer erhalten.")                                               \
  X(DUP_TICK, L"&Tick copies", L"Kopien &markieren")                                                          \
  X(DUP_UNTICK, L"&Untick all", L"Markierungen &aufheben")                                                    \
  X(DUP_WIPE_TICKED, L"&Wipe ticked...", L"Markierte &sicher löschen...")                                     \
  X(DUP_COL_GROUP, L"Group", L"Gruppe")                                                                       \
  X(FIND_TITLE, L"Find files", L"Dateien suchen")                                                             \
  X(FIND_NO_FOLDER, L"There is no folder \"%s\".", L"Den Ordner \"%s\" gibt es nicht.")                       \
  X(FIND_SEARCHING, L"Searching...", L"Suche läuft...")                                                       \
  X(FIND_OPEN_FAILED, L"The folder could not be opened.", L"Der Ordner konnte nicht geöffnet werden.")        \
  X(FIND_NAME_LABEL, L"&Name:", L"&Name:")                                                                    \
  X(FIND_TEXT_LABEL, L"Containing &text:", L"Mit dem &Text:")                                                 \
  X(FIND_BROWSE, L"&Browse...", L"&Durchsuchen...")                                                           \
  X(FIND_LOOK_IN_LABEL, L"&Look in:", L"Suchen &in:")                                                         \
  X(FIND_SUBFOLDERS, L"Include &sub-folders", L"&Unterordner einbeziehen")                                    \
  X(FIND_BUTTON, L"&Find", L"&Suchen")                                                                        \
  X(FIND_STOP, L"S&top", L"&Anhalten")                                                                        \
  X(FIND_OPEN_FOLDER, L"&Open folder", L"&Ordner öffnen")                                                     \
  X(FIND_HINT, L"Name: patterns such as *.docx;*.pdf (a word alone finds names that contain it).",            \
    L"Name: Muster wie *.docx;*.pdf (ein Wort allein findet Namen, die es enthalten).")                       \
  X(FIND_FOUND_ONE, L"Found 1 file.", L"1 Datei gefunden.")                                                   \
  X(FIND_FOUND, L"Found %s files.", L"%s Dateien gefunden.")                                                  \
  X(FIND_STOPPED_ONE, L"Stopped: found 1 file.", L"Angehalten: 1 Datei gefunden.")                            \
  X(FIND_STOPPED, L"Stopped: found %s files.", L"Angehalten: %s Dateien gefunden.")                           \
  X(FIND_LOOK_IN, L"Look in", L"Suchen in")                                                                   \
  X(CA_TITLE, L"Crypt assistant", L"Verschlüsselungsassistent")                                               \
  X(CA_OP_PASSWORD, L"Encrypt with a password", L"Mit Kennwort verschlüsseln")                                \
  X(CA_OP_RECIPIENTS, L"Encrypt for certificates (recipients)",                                               \
    L"Für Zertifikate verschlüsseln (Empfänger)")                                                             \
  X(CA_OP_SIGN, L"Sign", L"Signieren")                                                                        \
  X(CA_OP_DECRYPT, L"Decrypt", L"Entschlüsseln")                                                              \
  X(CA_OP_VERIFY, L"Verify a signature", L"Signatur prüfen")                                                  \
  X(CA_KEY_PASSWORD, L"You choose the password when you press Run; it is typed twice and must be strong.",    \
    L"Das Kennwort wählen Sie, wenn Sie auf \"Ausführen\" klicken; es wird zweimal eingegeben und muss "    \
    L"stark sein.")                                                                                           \
  X(CA_KEY_RECIPIENTS, L"You choose the recipients from your certificates when you press Run.",               \
    L"Die Empfänger wählen Sie aus Ihren Zertifikaten, wenn Sie auf \"Ausführen\" klicken.")                  \
  X(CA_KEY_SIGNER,                                                                                            \
    L"Your signing certificate is used; you choose it when you press Run if you have several.",               \
    L"Ihr Signaturzertifikat wird verwendet; haben Sie mehrere, wählen Sie es nach dem Klick auf "           \
    L"\"Ausführen\".")                                                                                        \
  X(CA_KEY_ASKED, L"The password or your certificate is asked for as each file needs it.",                    \
    L"Kennwort oder Zertifikat werden abgefragt, sobald eine Datei sie braucht.")                             \
  X(CA_KEY_NONE, L"Nothing to choose: the signatures are checked and shown.",                                 \
    L"Nichts zu wählen: Die Signaturen werden geprüft und angezeigt.")                                        \
  X(CA_NEW_PASSWORD, L"Choose the password of the encrypted files.",                                          \
    L"Wählen Sie das Kennwort der verschlüsselten Dateien.")                                                  \
  X(CA_ZIPPED_FIRST, L"%s, zipped first", L"%s, vorher in eine ZIP-Datei gepackt")                            \
  X(CA_DONE, L"Done: %s.", L"Erledigt: %s.")                                                                  \
  X(CA_FAILED, L"Not done: %s failed.", L"Nicht erledigt: %s ist fehlgeschlagen.")                            \
  X(CA_PICK_FILES, L"Files for the crypt assistant", L"Dateien für den Verschlüsselungsassistenten")          \
  X(CA_STEP_FILES, L"1. The files", L"1. Die Dateien")                                                        \
  X(CA_STEP_WHAT, L"2. What to do", L"2. Was getan werden soll")                                              \
  X(CA_STEP_KEY, L"3. Password or recipients", L"3. Kennwort oder Empfänger")                                 \
  X(CA_CLEAR, L"&Clear", L"&Leeren")                                                                          \
  X(CA_ZIP, L"&Zip the files into one first", L"Zuerst in eine &ZIP-Datei packen")                            \
  X(CA_RUN, L"&Run", L"A&usführen")                                                                           \
  X(CERT_TITLE, L"Certificates", L"Zertifikate")                                                              \
  X(CERT_TITLE_RECIPIENTS, L"Choose recipients", L"Empfänger wählen")                                         \
  X(CERT_USABLE_BOTH, L"sign, encrypt", L"signieren, verschlüsseln")                                          \
  X(CERT_USABLE_SIGN, L"sign", L"signieren")                                                                  \
  X(CERT_USABLE_ENCRYPT, L"encrypt", L"verschlüsseln")                                                        \
  X(CERT_NOT_A_CERT_FILE,                                                                                     \
    L"%s is no certificate file: choose a \".pfx\", \".p12\", \".cer\" or \".crt\" file.",                    \
    L"%s ist keine Zertifikatsdatei: Wählen Sie eine \".pfx\"-, \".p12\"-, \".cer\"- oder "                  \
    L"\".crt\"-Datei.")                                                                                       \
  X(CERT_UNREADABLE, L"%s could not be read (missing, empty or larger than 1 MB).",                           \
    L"%s konnte nicht gelesen werden (fehlt, ist leer oder größer als 1 MB).")                                \
  X(CERT_NONE_IN_FILE, L"%s holds no certificate that can be read. Nothing was imported.",                    \
    L"%s enthält kein lesbares Zertifikat. Es wurde nichts importiert.")                                      \
  X(CERT_IMPORT_FAILED, L"%s could not be imported: %s. Nothing was imported.",                               \
    L"%s konnte nicht importiert werden: %s. Es wurde nichts importiert.")                                    \
  X(CERT_COL_EMAIL, L"E-mail", L"E-Mail")                                                                     \
  X(CERT_COL_ISSUER, L"Issued by", L"Ausgestellt von")                                                        \
  X(CERT_COL_EXPIRES, L"Expires", L"Läuft ab")                                                                \
  X(CERT_COL_USABLE, L"Usable for", L"Verwendbar für")                                                        \
  X(CERT_COL_WHOSE, L"Whose", L"Inhaber")                                                                     \
  X(CERT_IMPORT, L"&Import...", L"&Importieren...")                                                           \
  X(CERT_REMOVE, L"&Remove", L"&Entfernen")                                                                   \
  X(CERT_GROUP_OWN, L"Your certificates", L"Ihre Zertifikate")                                                \
  X(CERT_GROUP_OTHERS, L"Other people's certificates", L"Zertifikate anderer Personen")                       \
  X(CERT_EXPIRED_MARK, L"%s (expired)", L"%s (abgelaufen)")                                                   \
  X(CERT_YOURS, L"Yours (private key)", L"Sie (privater Schlüssel)")                                          \
  X(CERT_SOMEONE_ELSE, L"Someone else's", L"Eine andere Person")                                              \
  X(CERT_INTRO_RECIPIENTS,                                                                                    \
    L"Check the people who may open the encrypted files. Each needs a certificate for encryption that "       \
    L"has not expired; import one with \"Import...\".",                                                       \
    L"Haken Sie die Personen an, die die verschlüsselten Dateien öffnen dürfen. Jede braucht ein "         \
    L"gültiges Zertifikat zur Verschlüsselung; Sie importieren es mit \"Importieren...\".")                   \
  X(CERT_INTRO,                                                                                               \
    L"Your certificates (with a private key) sign and decrypt; other people's certificates encrypt "          \
    L"files for them. Import a \".pfx\" / \".p12\" file of your own or a \".cer\" / \".crt\" file of "        \
    L"someone else.",                                                                                         \
    L"Mit Ihren Zertifikaten (mit privatem Schlüssel) signieren und entschlüsseln Sie; mit denen "          \
    L"anderer verschlüsseln Sie Dateien für sie. Importieren Sie Ihre \".pfx\"- / \".p12\"-Datei oder "     \
    L"die \".cer\"- / \".crt\"-Datei einer anderen Person.")                                                  \
  X(CERT_IMPORT_TITLE, L"Import a certificate", L"Zertifikat importieren")                                    \
  X(CERT_NO_CHOOSER, L"The file chooser could not be shown.",                                                 \
    L"Die Dateiauswahl konnte nicht angezeigt werden.")                                                       \
  X(CERT_PASSWORD_OF, L"The password of %s:", L"Das Kennwort von %s:")                                        \
  X(CERT_NOT_ASKED, L"%s was not imported: the password could not be asked.",                                 \
    L"%s wurde nicht importiert: Das Kennwort konnte nicht abgefragt werden.")                                \
  X(CERT_NO_PASSWORD, L"%s was not imported: no password given.",                                             \
    L"%s wurde nicht importiert: Es wurde kein Kennwort eingegeben.")                                         \
  X(CERT_WRONG_PASSWORD, L"%s was not imported: its password was wrong.",                                     \
    L"%s wurde nicht importiert: Das Kennwort war falsch.")                                                   \
  X(CERT_PASSWORD_WRONG_AGAIN, L"The password is wrong. Try again.",                                          \
    L"Das Kennwort ist falsch. Versuchen Sie es noch einmal.")                                                \
  X(CERT_IMPORTED, L"Imported from %s: %s.", L"Aus %s importiert: %s.")                                       \
  X(CERT_ITS_CERTIFICATES, L"its certificates", L"die Zertifikate der Datei")                                 \
  X(CERT_SELECT_FIRST, L"Select the certificates to remove first.",                                           \
    L"Wählen Sie zuerst die Zertifikate aus, die entfernt werden sollen.")                                    \
  X(CERT_REMOVE_QUESTION, L"Remove these certificates?", L"Diese Zertifikate entfernen?")                     \
  X(CERT_REMOVE_OWN_WARNING,                                                                                  \
    L"Your own certificates go with their private keys: files encrypted for them can no longer be "           \
    L"decrypted, unless you import the certificate again from its \".pfx\" file.",                            \
    L"Ihre eigenen Zertifikate gehen mit ihren privaten Schlüsseln: Dafür verschlüsselte Dateien "         \
    L"lassen sich dann nicht mehr entschlüsseln, außer Sie importieren das Zertifikat wieder aus "          \
    L"seiner \".pfx\"-Datei.")                                                                                \
  X(CERT_REMOVE_TITLE, L"Remove certificates", L"Zertifikate entfernen")                                      \
  X(CERT_REMOVE_FAILED, L"Not every certificate could be removed: %s.",                                       \
    L"Nicht alle Zertifikate konnten entfernt werden: %s.")                                                   \
  X(CERT_REMOVED_ONE, L"The certificate was removed.", L"Das Zertifikat wurde entfernt.")                     \
  X(CERT_REMOVED, L"%s certificates were removed.", L"%s Zertifikate wurden entfernt.")                       \
  X(CERT_CHECK_ONE, L"Check at least one recipient.", L"Haken Sie mindestens einen Empfänger an.")            \
  X(CERT_GONE, L"A chosen certificate is no longer in your certificate store.",                               \
    L"Ein gewähltes Zertifikat ist nicht mehr in Ihrem Zertifikatspeicher.")                                  \
  X(CERT_EXPIRED,                                                                                             \
    L"The certificate of %s expired on %s: files can no longer be encrypted for it. Ask for a new one "       \
    L"and import it.",                                                                                        \
    L"Das Zertifikat von %s ist am %s abgelaufen: Dafür lassen sich keine Dateien mehr verschlüsseln. "     \
    L"Bitten Sie um ein neues und importieren Sie es.")                                                       \
  X(CERT_NOT_FOR_ENCRYPTION, L"The certificate of %s is not meant for encryption: ask for one that is.",      \
    L"Das Zertifikat von %s ist nicht zur Verschlüsselung bestimmt: Bitten Sie um eines, das es ist.")        \
  X(SIGNER_DETAILS,                                                                                           \
    L"Signer: %s\r\nE-mail: %s\r\nIssuer: %s\r\nValid until: %s\r\nSigned: %s\r\nStatus: %s",                 \
    L"Unterzeichner: %s\r\nE-Mail: %s\r\nAussteller: %s\r\nGültig bis: %s\r\nSigniert: %s\r\nStatus: "       \
    L"%s")                                                                                                    \
  X(TXT_UNKNOWN_RECIPIENT, L"an unknown recipient", L"einen unbekannten Empfänger")                           \
  X(ERR_AMBREL_FAILED, L"Ambrel could not carry out the command.",                                            \
    L"Ambrel konnte den Befehl nicht ausführen.")                                                             \
  X(ERR_BOX_WINDOW, L"The box window could not be opened.",                                                   \
    L"Das Fenster der Box konnte nicht geöffnet werden.")                                                     \
  X(ERR_CARD_READERS, L"The smart-card readers could not be listed.",                                         \
    L"Die Smartcard-Leser konnten nicht aufgelistet werden.")                                                 \
  X(DLG_SIGNATURE_VALID_TEXT,                                                                                 \
    L"The signature is valid: the file is unchanged since it was signed, and the signer's certificate "       \
    L"leads to a certification authority you trust.",                                                         \
    L"Die Signatur ist gültig: Die Datei ist seit dem Signieren unverändert, und das Zertifikat des "       \
    L"Unterzeichners führt zu einer Zertifizierungsstelle, der Sie vertrauen.")                               \
  X(DLG_SIGNATURE_INVALID_TEXT,                                                                               \
    L"Do not trust this file: it was changed after it was signed, or the signer's certificate is not "        \
    L"trusted, has expired or is damaged. The details say which.",                                            \
    L"Vertrauen Sie dieser Datei nicht: Sie wurde nach dem Signieren geändert, oder das Zertifikat des "     \
    L"Unterzeichners ist nicht vertrauenswürdig, abgelaufen oder beschädigt. Die Einzelheiten nennen "      \
    L"den Grund.")                                                                                            \
  X(DLG_RECOVERY_SAVE, L"&Save...", L"&Speichern...")                                                         \
  X(DLG_RECOVERY_PRINT, L"&Print", L"&Drucken")                                                               \
  X(DLG_NEXT, L"&Next", L"&Weiter")                                                                           \
  X(DLG_RECOVERY_SAVED, L"Saved to %s.", L"Gespeichert in %s.")                                               \
  X(DLG_RECOVERY_NOT_SAVED, L"Could not save it: %s", L"Speichern nicht möglich: %s")                         \
  X(DLG_RECOVERY_PRINTED, L"Sent to the printer.", L"An den Drucker gesendet.")                               \
  X(DLG_RECOVERY_NOT_PRINTED, L"Nothing was printed.", L"Es wurde nichts gedruckt.")                          \
  X(DLG_RECOVERY_COPIED, L"Copied. Paste it where you keep it, then empty the clipboard.",                    \
    L"Kopiert. Fügen Sie ihn dort ein, wo Sie ihn aufbewahren, und leeren Sie dann die Zwischenablage.")      \
  X(DLG_RECOVERY_GROUP3, L"&Group 3 of the recovery key:", L"&Gruppe 3 des Wiederherstellungsschlüssels:")    \
  X(DLG_RECOVERY_CHECK_PROMPT,                                                                                \
    L"To show that you kept the recovery key, type its group 3 (the third block of six digits).",             \
    L"Geben Sie zur Kontrolle, dass Sie den Wiederherstellungsschlüssel aufbewahrt haben, seine "            \
    L"Gruppe 3 ein (den dritten Block aus sechs Ziffern).")                                                   \
  X(DLG_RECOVERY_WRONG_GROUP, L"That is not group 3 of the recovery key. Look again and type it.",            \
    L"Das ist nicht die Gruppe 3 des Wiederherstellungsschlüssels. Sehen Sie nach und geben Sie sie "        \
    L"erneut ein.")                                                                                           \
  X(DLG_RECOVERY_ENTRY, L"&Recovery key (48 digits):", L"&Wiederherstellungsschlüssel (48 Ziffern):")         \
  X(DLG_USE_RECOVERY_KEY, L"Use the &recovery key", L"&Wiederherstellungsschlüssel verwenden")                \
  X(DLG_USE_SECURITY_KEY, L"Use my &security key", L"&Sicherheitsschlüssel verwenden")                        \
  X(TXT_RECOVERY_TITLE, L"Ambrel - recovery key", L"Ambrel - Wiederherstellungsschlüssel")                    \
  X(INFO_RECOVERY_KEY,                                                                                        \
    L"This is the recovery key of the box %s. It opens the box when the password is forgotten. Keep "         \
    L"it safe, apart from this computer: save it, print it or write it down. It is shown only now.",          \
    L"Dies ist der Wiederherstellungsschlüssel der Box %s. Er öffnet die Box, wenn das Kennwort "           \
    L"vergessen ist. Bewahren Sie ihn sicher und getrennt von diesem Computer auf: speichern, drucken "       \
    L"oder notieren Sie ihn. Er wird nur jetzt angezeigt.")                                                   \
  X(TXT_RECOVERY_DOCUMENT,                                                                                    \
    L"Ambrel recovery key\r\n\r\nBox: %s\r\nKey id: %s\r\nCreated: %s\r\n\r\n%s\r\n\r\nIt opens the "         \
    L"box when its password is forgotten. Keep it safe.\r\n",                                                 \
    L"Ambrel-Wiederherstellungsschlüssel\r\n\r\nBox: %s\r\nSchlüssel-ID: %s\r\nErstellt: "                  \
    L"%s\r\n\r\n%s\r\n\r\nEr öffnet die Box, wenn ihr Kennwort vergessen ist. Bewahren Sie ihn sicher "      \
    L"auf.\r\n")                                                                                              \
  X(TXT_RECOVERY_FILE_NAME, L"Ambrel recovery key %s.txt", L"Ambrel-Wiederherstellungsschlüssel %s.txt")      \
  X(ASK_SKIP_RECOVERY_CHECK,                                                                                  \
    L"Go on without the check? The box is set up and the recovery key is valid; only you know whether "       \
    L"you kept it.",                                                                                          \
    L"Ohne die Kontrolle fortfahren? Die Box ist eingerichtet und der Wiederherstellungsschlüssel "          \
    L"gültig; nur Sie wissen, ob Sie ihn aufbewahrt haben.")                                                  \
  X(INFO_ENTER_RECOVERY_KEY, L"Type the recovery key of the box %s. Then you choose a new password.",         \
    L"Geben Sie den Wiederherstellungsschlüssel der Box %s ein. Danach wählen Sie ein neues Kennwort.")       \
  X(ERR_RECOVERY_GROUP_COUNT, L"A recovery key is eight groups of six digits.",                               \
    L"Ein Wiederherstellungsschlüssel besteht aus acht Gruppen zu je sechs Ziffern.")                         \
  X(ERR_RECOVERY_GROUP, L"Group %s is mistyped.", L"Gruppe %s ist falsch eingegeben.")                        \
  X(ERR_WRONG_RECOVERY_KEY, L"This recovery key does not open the box. Try again.",                           \
    L"Dieser Wiederherstellungsschlüssel öffnet die Box nicht. Versuchen Sie es erneut.")                     \
  X(INFO_RECOVERY_NEW_PASSWORD, L"The recovery key opened the box %s. Choose its new password.",              \
    L"Der Wiederherstellungsschlüssel hat die Box %s geöffnet. Wählen Sie ihr neues Kennwort.")               \
  X(ERR_SECURITY_KEY_WRONG_LINE, L"This security key does not open the box. Enter the password.",             \
    L"Dieser Sicherheitsschlüssel öffnet die Box nicht. Geben Sie das Kennwort ein.")                         \
  X(ERR_SECURITY_KEY_FAILED_LINE, L"The security key could not be used. Enter the password.",                 \
    L"Der Sicherheitsschlüssel konnte nicht verwendet werden. Geben Sie das Kennwort ein.")                   \
  X(ERR_SECURITY_KEY_CANCELLED, L"The security key was cancelled. Enter the password.",                       \
    L"Der Sicherheitsschlüssel wurde abgebrochen. Geben Sie das Kennwort ein.")                               \
  X(TXT_RECOVERY_KEY, L"Recovery key", L"Wiederherstellungsschlüssel")                                        \
  X(TXT_RECOVERY_KEY_PRESENT, L"present (id %s)", L"vorhanden (ID %s)")                                       \
  X(TXT_RECOVERY_KEY_NONE, L"none", L"keiner")                                                                \
  X(TXT_SECURITY_KEYS, L"Security keys", L"Sicherheitsschlüssel")                                             \
  X(TXT_SECURITY_KEYS_NONE, L"none enrolled", L"keiner eingerichtet")                                         \
  X(BTN_NEW_RECOVERY_KEY, L"New &recovery key...", L"Neuer &Wiederherstellungsschlüssel...")                  \
  X(BTN_ADD_SECURITY_KEY, L"&Add security key...", L"Sicherheitsschlüssel &hinzufügen...")                    \
  X(BTN_REMOVE_SECURITY_KEY, L"Re&move security key...", L"Sicherheitsschlüssel &entfernen...")               \
  X(INFO_PASSWORD_FOR_RECOVERY,                                                                               \
    L"Enter the password of the box %s to create a new recovery key. The old recovery key then stops "        \
    L"working.",                                                                                              \
    L"Geben Sie das Kennwort der Box %s ein, um einen neuen Wiederherstellungsschlüssel zu erstellen. "      \
    L"Der alte Wiederherstellungsschlüssel funktioniert dann nicht mehr.")                                    \
  X(INFO_PASSWORD_FOR_SECURITY_KEY, L"Enter the password of the box %s to add a security key.",               \
    L"Geben Sie das Kennwort der Box %s ein, um einen Sicherheitsschlüssel hinzuzufügen.")                    \
  X(ASK_REMOVE_SECURITY_KEY, L"Remove the security key %s? It then no longer opens the box.",                 \
    L"Den Sicherheitsschlüssel %s entfernen? Er öffnet die Box dann nicht mehr.")                             \
  X(ERR_LAST_UNLOCK_METHOD, L"This security key is the last way to open the box: it stays.",                  \
    L"Dieser Sicherheitsschlüssel ist die letzte Möglichkeit, die Box zu öffnen: er bleibt.")                 \
  X(INFO_SECURITY_KEY_ADDED, L"The security key %s now opens the box.",                                       \
    L"Der Sicherheitsschlüssel %s öffnet jetzt die Box.")

// One enumerator per row of LS_TEXT_TABLE, in the table's order, so each name's value is its row
// index from zero. For example, TXT_BZN_AMBREL is 0, PROGRAM_NAME is 1 and TXT_BZN_EINSTELLUNGEN
// is 2. Count follows the last row, so its value is the number of rows. A row inserted in the
// middle renumbers every name after it, so these numbers only mean something within one build. A
// name used twice in the table is a second enumerator of the same name in this enum, which does
// not compile.
enum class LSText {
// Takes only the first argument of each row and emits it followed by a comma. The variadic part
// takes the English and German texts and drops them; a text split over several adjacent L"..."
// pieces still counts as one argument. The trailing comma after the last row is harmless because
// Count follows it. The macro is undefined right after use, so the name stays free for other
// expansions of the table.
#define LS_TEXT_ENUM(name, ...) name,
  // Each X(name, English, German) row expands here to "name," so the enum always lists exactly the
  // rows of the table and cannot drift from it. Rows without German text still become enumerators,
  // because the texts are never looked at in this expansion.
  LS_TEXT_TABLE(LS_TEXT_ENUM)
#undef LS_TEXT_ENUM
      Count
};

namespace ambrel {

// English is the first member and the fallback: TextIn gives the English text where a language has
// none of its own, and HasOwnText is true for English on every id. Each table row has exactly two
// text columns, English then German, in the same order as these members. A further member would
// need a text column in every row and a parameter in every X macro that reads the texts, though
// not in LS_TEXT_ENUM, which ignores them.
enum class Language { English, German };
// Lists each member of Language once, in declaration order, so loops can visit every language, for
// example to check HasOwnText for each id. Being inline constexpr, it is one object shared by
// every file that includes this header, and it is usable at compile time. A new Language member is
// only visited by such loops after it is added here as well.
inline constexpr Language kLanguages[] = {Language::English, Language::German};

// The text of id in language; English where the language has none of its own.
const wchar_t* TextIn(Language language, LSText id);

// Whether language has a text of its own for id (English always has).
bool HasOwnText(Language language, LSText id);

// The language of a settings code ("EN", "DE", any case); none for anything else
// (an empty or unknown code means: the language of the user's Windows).
std::optional<Language> LanguageFromCode(std::wstring_view code);
// Gives the settings code of a language, the direction opposite to LanguageFromCode. That reader
// accepts "EN" and "DE" in any case and turns an empty or unknown code into no language, which
// means the user's Windows language. So the "follow Windows" choice has no Language value and no
// code from this function. It is stored as a code that LanguageFromCode does not recognise, such
// as an empty one.
const wchar_t* LanguageCode(Language language);

// Replaces the "%s" of a text format in turn with values; a value beyond the
// last "%s" is left out. Texts never go through printf.
std::wstring FormatText(std::wstring format, std::initializer_list<std::wstring> values);

}  // namespace ambrel
