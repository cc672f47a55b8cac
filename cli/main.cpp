// tessor: the command-line front end of the archive engine.
#include <CLI/CLI.hpp>
#include <pthread.h>
#include <signal.h>

#include <functional>
#include <string>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/Mount.h"
#include "cli/Signals.h"
#include "tessor/Version.h"

namespace {

void AddPasswordOptions(CLI::App& command, PasswordOptions& password) {
    CLI::Option* fromStdin =
        command.add_flag("--password-stdin", password.fromStdin,
                         "Read the password from the first line of standard input");
    CLI::Option* fromFile = command
                                .add_option("--password-file", password.file,
                                            "Read the password from the first line of FILE")
                                ->type_name("FILE");
    fromStdin->excludes(fromFile);
    command
        .add_option("--key-file", password.keyFile,
                    "A file that the archive's key slot needs beside the password (format 2)")
        ->type_name("FILE");
}

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     ArchiveOptions& options) {
    CLI::App* command = app.add_subcommand(name, description);
    AddPasswordOptions(*command, options.password);
    command->add_option("ARCHIVE", options.archive, "The archive file")->required();
    return command;
}

// The stack of the thread that runs a command. Walks of an archive tree recurse once per
// folder level, up to the 1024 levels an archive may hold; this stack holds them whatever
// ulimit -s the tool was started under.
constexpr std::size_t kCommandStack = 64u << 20;

struct CommandRun {
    const std::function<int()>* run;
    int exitCode;
};

void* RunCommandThread(void* arg) {
    auto* command = static_cast<CommandRun*>(arg);
    command->exitCode = (*command->run)();
    return nullptr;
}

// Runs the command on a thread with a stack of its own size. The stop signals go to that
// thread (this one blocks them while it waits), so that they interrupt its system calls as
// they would on the main thread. Where no such thread can be made, the command runs here.
int RunWithOwnStack(const std::function<int()>& run) {
    CommandRun command{&run, 0};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, kCommandStack) == 0 &&
                  pthread_create(&thread, &attr, RunCommandThread, &command) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started)
        return run();
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigset_t before;
    (void)pthread_sigmask(SIG_BLOCK, &stops, &before);
    (void)pthread_join(thread, nullptr);
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return command.exitCode;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"tessor: keeps files in one password-protected, encrypted archive file.\n"
                 "Paths inside an archive use \"/\" between names; a path ending in \"/\" "
                 "names a folder.",
                 "tessor"};
    app.set_version_flag("--version", "tessor " TESSOR_VERSION);
    app.require_subcommand(1);

    CreateOptions create;
    CLI::App* createCmd = AddCommand(
        app, "create", "Create a new archive and add the disk files and folders given", create);
    createCmd->add_option("DISKPATH", create.diskPaths, "Files and folders to add");
    createCmd
        ->add_option("--format", create.format,
                     "The file format: 2 (the default: authenticated, AES-256-GCM, Argon2id) or "
                     "1 (the old kind, which the Windows program reads)")
        ->check(CLI::IsMember({1, 2}));
    createCmd
        ->add_option("--cipher", create.cipher,
                     "Format 1's cipher (default aes128); given alone, it means format 1")
        ->check(CLI::IsMember({"scramble", "aes128"}));
    createCmd
        ->add_option("--kdf-memory", create.kdfMemoryMib,
                     "Format 2: the password step's memory in MiB (at least 64; default: "
                     "measured to take about half a second)")
        ->type_name("MIB");
    createCmd
        ->add_option("--kdf-time", create.kdfTime,
                     "Format 2: the password step's passes over its memory (1 to 16)")
        ->type_name("N");
    createCmd->add_flag("--force", create.force, "Replace an existing file");
    createCmd
        ->add_option("--password-encoding", create.passwordEncoding,
                     "The password's bytes: utf8 (default), or cp936 as the Windows program "
                     "takes a Chinese password")
        ->check(CLI::IsMember({"utf8", "cp936"}));

    AddOptions add;
    CLI::App* addCmd =
        AddCommand(app, "add", "Add disk files and folders (with everything below them)", add);
    addCmd->add_option("DISKPATH", add.diskPaths, "Files and folders to add")->required();
    addCmd->add_option("--to", add.to, "The archive folder to add into (default: the root)")
        ->type_name("FOLDER");

    ListOptions list;
    CLI::App* listCmd = AddCommand(app, "list", "List the folders and files of a folder", list);
    listCmd->add_option("FOLDER", list.folder, "The archive folder (default: the root)");
    listCmd->add_flag("--json", list.json, "Print the whole tree below the folder as JSON");

    ExtractOptions extract;
    CLI::App* extractCmd = AddCommand(
        app, "extract", "Extract the whole content of a folder into a disk folder", extract);
    extractCmd->add_option("TARGETDIR", extract.target, "An existing disk folder")->required();
    extractCmd->add_option("--from", extract.from, "The archive folder (default: the root)")
        ->type_name("FOLDER");

    EntryOptions cat;
    CLI::App* catCmd = AddCommand(app, "cat", "Write one file's content to standard output", cat);
    catCmd->add_option("PATH", cat.path, "The file in the archive")->required();

    RemoveOptions rm;
    CLI::App* rmCmd =
        AddCommand(app, "rm", "Delete files, or folders with everything below them", rm);
    rmCmd->add_option("PATH", rm.paths, "Files or folders in the archive")->required();

    EntryOptions edit;
    CLI::App* editCmd = AddCommand(
        app, "edit", "Edit a file with $VISUAL or $EDITOR (else vi) and check it back in", edit);
    editCmd->add_option("PATH", edit.path, "The file in the archive")->required();

    ArchiveOptions info;
    CLI::App* infoCmd = AddCommand(
        app, "info", "Show version, cipher, counts, content bytes and file length", info);

    ArchiveOptions test;
    CLI::App* testCmd =
        AddCommand(app, "test", "Read every content and check the archive's layout", test);

    PasswdOptions passwd;
    CLI::App* passwdCmd = AddCommand(
        app, "passwd", "Change the password (format 2: or add and remove key slots)", passwd);
    CLI::Option* newFromStdin = passwdCmd->add_flag(
        "--new-password-stdin", passwd.newPassword.fromStdin,
        "Read the new password from a line of standard input (after the current one, when that "
        "comes from there too)");
    passwdCmd
        ->add_option("--new-password-file", passwd.newPassword.file,
                     "Read the new password from the first line of FILE")
        ->type_name("FILE")
        ->excludes(newFromStdin);
    passwdCmd
        ->add_option("--add-key-file", passwd.addKeyFile,
                     "Format 2: add a slot that opens with the new password and this key file")
        ->type_name("FILE");
    passwdCmd
        ->add_option("--remove-slot", passwd.removeSlots,
                     "Format 2: empty key slot N, as tessor info numbers them (never the last)")
        ->type_name("N");
    passwdCmd
        ->add_option("--kdf-memory", passwd.kdfMemoryMib,
                     "Format 2: the new slot's password-step memory in MiB (default: the "
                     "slot's own)")
        ->type_name("MIB");
    passwdCmd
        ->add_option("--kdf-time", passwd.kdfTime,
                     "Format 2: the new slot's passes over its memory (1 to 16)")
        ->type_name("N");
    passwdCmd->add_flag("--remove-backup", passwd.removeBackup,
                        "Remove the backup, which opens with the old password, once the new "
                        "version is stored");

    ConvertOptions convert;
    CLI::App* convertCmd = AddCommand(
        app, "convert", "Write the archive anew in the other format, keeping the backup", convert);
    convertCmd->add_option("--format", convert.format, "The format to write: 1 or 2")
        ->check(CLI::IsMember({1, 2}))
        ->required();
    convertCmd->add_option("--cipher", convert.cipher, "To format 1: its cipher (default aes128)")
        ->check(CLI::IsMember({"scramble", "aes128"}));
    convertCmd
        ->add_option("--kdf-memory", convert.kdfMemoryMib,
                     "To format 2: the password step's memory in MiB (at least 64; default: "
                     "measured to take about half a second)")
        ->type_name("MIB");
    convertCmd
        ->add_option("--kdf-time", convert.kdfTime,
                     "To format 2: the password step's passes over its memory (1 to 16)")
        ->type_name("N");

    std::string restoreArchive;
    CLI::App* restoreCmd = app.add_subcommand(
        "restore", "Go back a version: the backup becomes the archive, the archive the backup");
    restoreCmd->add_option("ARCHIVE", restoreArchive, "The archive file")->required();

    MountOptions mount;
    CLI::App* mountCmd = AddCommand(
        app, "mount", "Show the archive as a read-only folder until it is unmounted", mount);
    mountCmd->add_option("MOUNTPOINT", mount.mountpoint, "An existing disk folder")->required();
    mountCmd->add_flag("--background", mount.background, "Detach once mounted");
    std::string unmountAt;
    CLI::App* umountCmd = app.add_subcommand("umount", "End a mount of tessor mount");
    umountCmd->add_option("MOUNTPOINT", unmountAt, "The folder it is mounted on")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? CLI_EXIT_OK : CLI_EXIT_USAGE;
    }

    const std::pair<CLI::App*, std::function<int()>> commands[] = {
        {createCmd, [&] { return RunCreate(create); }},
        {addCmd, [&] { return RunAdd(add); }},
        {listCmd, [&] { return RunList(list); }},
        {extractCmd, [&] { return RunExtract(extract); }},
        {catCmd, [&] { return RunCat(cat); }},
        {rmCmd, [&] { return RunRemove(rm); }},
        {editCmd, [&] { return RunEdit(edit); }},
        {infoCmd, [&] { return RunInfo(info); }},
        {testCmd, [&] { return RunTest(test); }},
        {passwdCmd, [&] { return RunPasswd(passwd); }},
        {convertCmd, [&] { return RunConvert(convert); }},
        {restoreCmd, [&] { return RunRestore(restoreArchive); }},
        {mountCmd, [&] { return RunMount(mount); }},
        {umountCmd, [&] { return RunUmount(unmountAt); }},
    };
    InstallStopSignals();
    for (const auto& [command, run] : commands) {
        if (!command->parsed())
            continue;
        // A mount serves on this thread, as the FUSE library expects of its signal handling;
        // it walks no tree deeper than reading the archive does.
        int exitCode = command == mountCmd ? run() : RunWithOwnStack(run);
        // The command has cleaned up (a change it was making is undone); say why it stopped.
        if (const int sig = StopSignal(); sig != 0) {
            PrintError(std::string("stopped by ") + SignalName(sig) +
                       (exitCode == CLI_EXIT_OK ? " after the command had done its work" : ""));
            exitCode = 128 + sig;
        }
        FreeOldBackups();
        return exitCode;
    }
    return CLI_EXIT_USAGE;
}
