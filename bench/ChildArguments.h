// The argument and environment arrays for starting a program: null-ended arrays of pointers
// into texts that live as long as this object.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

class TChildArguments {
public:
    // aEnv: NAME=value settings given before this process's own environment, so they win.
    TChildArguments(std::vector<std::string> aArgs, const std::vector<std::string>& aEnv)
        : FArgs(std::move(aArgs)), FEnv(aEnv) {
        for (char** e = environ; *e; ++e)
            FEnv.emplace_back(*e);
        FArgv = Pointers(FArgs);
        FEnvp = Pointers(FEnv);
    }
    TChildArguments(const TChildArguments&) = delete;
    TChildArguments& operator=(const TChildArguments&) = delete;

    char* const* Argv() const { return FArgv.data(); }
    char* const* Envp() const { return FEnvp.data(); }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& aTexts) {
        std::vector<char*> lPointers;
        for (auto& lText : aTexts)
            lPointers.push_back(lText.data());
        lPointers.push_back(nullptr);
        return lPointers;
    }

    std::vector<std::string> FArgs, FEnv;
    std::vector<char*> FArgv, FEnvp;
};
