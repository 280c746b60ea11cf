// Sub-commands of tavrin-cli. Each cmd_*.cpp file registers one command with
// a static CliCommandRegistrar, so that adding a command touches no shared
// list.
#pragma once

struct CliCommand {
    const char* name;     // the word after tavrin-cli
    const char* summary;  // one line for --help
    int (*run)(int argc, char** argv);  // argv[0] is the command name
};

void RegisterCliCommand(const CliCommand& command);

struct CliCommandRegistrar {
    explicit CliCommandRegistrar(const CliCommand& command) { RegisterCliCommand(command); }
};
