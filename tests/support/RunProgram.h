#pragma once
// Runs a program as a user does, through the shell: its exit status, standard output and standard error.

#include "TempFolder.h"

#include <cstdio>
#include <string>

#include <sys/wait.h>

struct TRun {
    int Status = -1;   // -1 when it did not end by itself
    std::string Out, Err;
};

// CommandLine runs under sh; its standard error goes through a file in Folder.
inline TRun RunProgram(const std::string& CommandLine, const TempFolder& Folder)
{
    const std::string err = Folder / "stderr.txt";
    const std::string command = CommandLine + " 2>" + err;
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Err = ReadWholeFile(err);
    return run;
}
