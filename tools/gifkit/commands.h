// The commands of gifkit. Each takes the arguments after its name and returns the exit status:
// 0 success, 1 when any file failed, 2 for a usage error.
#pragma once

int runInfo(int argc, char** argv);
int runExtract(int argc, char** argv);
int runMake(int argc, char** argv);
int runEdit(int argc, char** argv);

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
