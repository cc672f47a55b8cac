// tessor passwd: a new password or key slots for an archive; tessor convert: the archive written
// anew in the other format. Both keep the previous version as the backup, under its old keys.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "crypto/Wipe.h"
#include "engine/ArcFormat2.h"
#include "engine/PasswordEncoding.h"

namespace {

// The cost that --kdf-memory and --kdf-time give (none: as the slot or the default has it); one
// given alone takes the other's usual value, as for create.
Argon2Params CostOf(std::uint32_t memoryMib, std::uint32_t passes) {
    Argon2Params cost;
    cost.nMemoryKib = KibOfMib(memoryMib);
    cost.nPasses = passes;
    if ((memoryMib != 0) != (passes != 0)) {
        if (cost.nMemoryKib == 0)
            cost.nMemoryKib = 64u << 10;
        if (cost.nPasses == 0)
            cost.nPasses = 3;
    }
    return cost;
}

const char* SlotKind(std::uint8_t kind) {
    return kind == F2_SLOT_KEY_FILE ? "password and key file" : "password";
}

// Checks the slot changes against the archive's header before a new password is asked for, and
// says what is wrong: each slot to remove holds a key and one stays, a new slot has room, a new
// password in the slot that opened does not go with it, a new key file has content.
bool CheckSlots(const CArcRoot& root, const PasswdOptions& options, bool setsPassword) {
    const CArcFormatV2* v2 = Format2Of(root);
    const std::string& archive = options.archive;
    if (v2 == nullptr) {
        if (!options.addKeyFile.empty() || !options.removeSlots.empty() ||
            options.kdfMemoryMib != 0 || options.kdfTime != 0) {
            PrintError("cannot change the key slots of " + Quoted(archive) +
                       ": an archive of format 1 has none (its key is the password; convert it "
                       "to format 2 first)");
            return false;
        }
        return true;
    }
    const F2Slot* slots = v2->Header().slots;
    bool removed[F2_SLOT_COUNT] = {};
    for (const int n : options.removeSlots) {
        if (n < 0 || n >= static_cast<int>(F2_SLOT_COUNT) || slots[n].nKind == F2_SLOT_EMPTY) {
            PrintError("cannot remove slot " + std::to_string(n) + " of " + Quoted(archive) +
                       ": no such slot holds a key (tessor info lists them)");
            return false;
        }
        removed[n] = true;
    }
    int left = 0;
    int free = 0;
    for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
        if (slots[i].nKind != F2_SLOT_EMPTY && !removed[i])
            ++left;
        if (slots[i].nKind == F2_SLOT_EMPTY || removed[i])
            ++free;
    }
    if (!options.addKeyFile.empty() && free == 0) {
        PrintError("cannot add a slot to " + Quoted(archive) + ": all " +
                   std::to_string(F2_SLOT_COUNT) +
                   " slots hold keys (remove one with --remove-slot)");
        return false;
    }
    if (left == 0 && options.addKeyFile.empty()) {
        PrintError("cannot remove every slot of " + Quoted(archive) +
                   ": the archive would open no more");
        return false;
    }
    const int opened = v2->OpenedSlot();
    if (setsPassword && options.addKeyFile.empty() && opened >= 0 && removed[opened]) {
        PrintError("cannot change the password of " + Quoted(archive) + " in slot " +
                   std::to_string(opened) + ", which opened it, and remove that slot (remove " +
                   "it alone, or open the archive with another slot's password)");
        return false;
    }
    if (const std::string refusal = NewKeyFileRefusal(options.addKeyFile, archive);
        !refusal.empty()) {
        PrintError("cannot change the keys of " + Quoted(archive) + ": " + refusal);
        return false;
    }
    return true;
}

// The new password: read once, however often the command runs.
struct NewPassword {
    CPassword text;
    bool read = false;
};

// A password's bytes in another code page, wiped when it goes.
struct CWiped {
    char text[CPassword::MAX_LENGTH + 1] = {};
    ~CWiped() { SecureWipe(text, sizeof text); }
};

} // namespace

int RunPasswd(const PasswdOptions& options) {
    const std::string& archive = options.archive;
    // With --remove-slot alone only slots go; otherwise (and whenever a new password or its
    // cost is given) a new password is set.
    const bool setsPassword = options.removeSlots.empty() || !options.addKeyFile.empty() ||
                              options.newPassword.fromStdin || !options.newPassword.file.empty() ||
                              options.kdfMemoryMib != 0 || options.kdfTime != 0;
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    NewPassword fresh;
    CWiped converted;
    // The password that opened the archive (as typed), to tell a new one that is the same.
    CPassword current;
    // Nothing but the password itself would change.
    const bool passwordAlone = options.addKeyFile.empty() && options.removeSlots.empty() &&
                               options.kdfMemoryMib == 0 && options.kdfTime == 0;
    return RunOnArchive(
        options, &bar, RetryMode::Relock,
        [&](CArcRoot& root, bool lastTry) {
            if (!CheckSlots(root, options, setsPassword))
                return AR_KEY_SLOT;
            const bool v2 = Format2Of(root) != nullptr;
            const bool cp936 = !v2 && setsPassword && root.UsedCp936Password();
            ArcKeyChange change;
            change.removeSlots = options.removeSlots;
            change.kdf = CostOf(options.kdfMemoryMib, options.kdfTime);
            if (setsPassword) {
                if (!fresh.read) {
                    if (ReadNewPassword(options.newPassword, archive, fresh.text,
                                        v2 ? NEW_PASSWORD_MAX_V2 : NEW_PASSWORD_MAX,
                                        "--new-password-stdin or --new-password-file") !=
                        CLI_EXIT_OK)
                        return AR_PASSWORD_LENGTH;
                    fresh.read = true;
                }
                // The same password again would change nothing but the backup, which the rewrite
                // would replace for it.
                if (passwordAlone && fresh.text.Equals(current)) {
                    PrintError("the new password of " + Quoted(archive) +
                               " is the one it has already: nothing was changed");
                    return AR_PASSWORD_LENGTH;
                }
                change.password = fresh.text.Text();
                // An archive whose password matched in the Windows program's code page keeps
                // opening there: the new password is stored in that code page too.
                if (cp936) {
                    if (PasswordToCp936(fresh.text.Text(), converted.text, sizeof converted.text) !=
                        AR_OK) {
                        PrintError("cannot change the password of " + Quoted(archive) +
                                   ": the new password cannot be written in the CP936 code page, "
                                   "which the archive's password is in");
                        return AR_PASSWORD_LENGTH;
                    }
                    change.password = converted.text;
                }
                change.addSlot = !options.addKeyFile.empty();
                change.keyFile = options.addKeyFile;
            }
            const int rc = root.Container().ChangeKeys(change);
            bar.Clear();
            if (rc == AR_CHANGED && !lastTry)
                return rc;
            if (rc != AR_OK) {
                PrintError("cannot change the keys of " + Quoted(archive) + ": " +
                           ReasonText(root.GetLastFailure()) +
                           StateAfterFailure(root, "the archive is as it was"));
                return rc;
            }
            const std::string backup = Quoted(archive + ARC_BACKUP_SUFFIX);
            const char* old = setsPassword ? "the old password" : "the slots it had";
            std::string done = !options.addKeyFile.empty() ? "a slot of password and key file added"
                               : setsPassword              ? "password changed"
                                                           : "";
            for (const int n : options.removeSlots)
                done += std::string(done.empty() ? "" : ", ") + "slot " + std::to_string(n) +
                        " removed";
            std::printf("%s: %s\n", ShownText(archive).c_str(), done.c_str());
            if (cp936)
                std::printf("note: the new password is stored in the Chinese Windows code page "
                            "(CP936), as the old one was, so that the Windows program opens it\n");
            // Slots that keep their own password, so that nobody takes the old one for gone.
            if (const CArcFormatV2* format = Format2Of(root); format != nullptr && setsPassword) {
                for (std::uint32_t i = 0; i < F2_SLOT_COUNT; ++i) {
                    const std::uint8_t kind = format->Header().slots[i].nKind;
                    if (kind != F2_SLOT_EMPTY && static_cast<int>(i) != format->OpenedSlot() &&
                        options.addKeyFile.empty())
                        std::printf("note: slot %u (%s) still opens with its own password\n", i,
                                    SlotKind(kind));
                }
            }
            if (!options.removeBackup) {
                std::printf("note: the backup %s still opens with %s; remove it with "
                            "--remove-backup, or by hand, once it is no longer wanted\n",
                            backup.c_str(), old);
                return AR_OK;
            }
            if (const int removed = root.Container().RemoveBackup(); removed != AR_OK) {
                // A backup that is gone or was replaced meanwhile opens with nothing of ours.
                PrintError(
                    "the keys of " + Quoted(archive) + " were changed, but the backup " + backup +
                    " could not be removed: " + ReasonText(root.GetLastFailure()) +
                    (removed == AR_NO_BACKUP ? "" : "; it still opens with " + std::string(old)));
                return AR_REMOVE;
            }
            std::printf("the backup %s, which opened with %s, was removed\n", backup.c_str(), old);
            return AR_OK;
        },
        &current);
}

int RunConvert(const ConvertOptions& options) {
    const std::string& archive = options.archive;
    if (options.format == 2 && !options.cipher.empty()) {
        PrintError("--cipher is for a conversion to format 1");
        return CLI_EXIT_USAGE;
    }
    if (options.format == 1 && (options.kdfMemoryMib != 0 || options.kdfTime != 0)) {
        PrintError("--kdf-memory and --kdf-time are for a conversion to format 2");
        return CLI_EXIT_USAGE;
    }
    ArcNewFormat kind(options.format,
                      options.cipher == "scramble" ? CIPHER_SCRAMBLE : CIPHER_AES128);
    kind.kdf = CostOf(options.kdfMemoryMib, options.kdfTime);
    CProgressBar bar(CProgressBar::StderrIsTerminal());
    // The password that opens the archive keys the converted one.
    CPassword password;
    int exitCode = CLI_EXIT_OK;
    CliRootPtr root = OpenForCommand(options, exitCode, &bar, &password);
    if (!root)
        return exitCode;
    const int from = root->GetVersion() == F2_VERSION ? 2 : 1;
    if (from == options.format && (from == 2 || root->GetCipherType() == kind.cipherType)) {
        PrintError(Quoted(archive) + " is in format " + std::to_string(from) +
                   (from == 1 ? " with that cipher" : "") + " already: nothing to convert");
        return CLI_EXIT_FAILURE;
    }
    // To format 2 from format 1, whose opening takes no key file: --key-file is the one the new
    // archive's slot needs beside the password, as for create.
    if (options.format == 2 && !options.password.keyFile.empty()) {
        if (const std::string refusal = NewKeyFileRefusal(options.password.keyFile, archive);
            !refusal.empty()) {
            PrintError("cannot convert " + Quoted(archive) + " to format 2: " + refusal);
            return CLI_EXIT_FAILURE;
        }
        kind.keyFile = options.password.keyFile;
    }
    if (options.format == 1 && CheckNewPassword(1, password.Text()) != AR_OK) {
        PrintError("cannot convert " + Quoted(archive) + " to format 1: its password has " +
                   std::to_string(password.Length()) +
                   " bytes, and format 1 takes 6 to 16 (change it first with tessor passwd)");
        return CLI_EXIT_FAILURE;
    }
    const bool keyFile = Format2NeedsKeyFile(root->GetPath());
    const int rc = root->Container().ConvertFormat(kind, password.Text());
    password.Clear();
    bar.Clear();
    if (rc != AR_OK) {
        PrintError("cannot convert " + Quoted(archive) + " to format " +
                   std::to_string(options.format) + ": " + ReasonText(root->GetLastFailure()) +
                   StateAfterFailure(*root, "the archive is as it was"));
        return CLI_EXIT_FAILURE;
    }
    std::printf("%s: converted to format %d; the backup %s keeps format %d\n",
                ShownText(archive).c_str(), options.format,
                Quoted(archive + ARC_BACKUP_SUFFIX).c_str(), from);
    if (options.format == 1 && keyFile)
        std::printf("note: format 1 has no key files: the archive opens with the password "
                    "alone now\n");
    if (!kind.keyFile.empty())
        std::printf("note: the archive opens with the password and the key file %s now\n",
                    Quoted(kind.keyFile).c_str());
    return FinishOutput(CLI_EXIT_OK);
}
