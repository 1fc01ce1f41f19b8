// zel-test-product: the program that tests install and start as a product. What it does is
// told in test_support.hpp (test_product()): steps from its arguments, or from steps.txt in its
// working folder when started without any, as the launcher starts products.

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#ifndef _WIN32
extern char** environ;
#endif

namespace {

// Starts this program again with the steps as its arguments and does not wait for it. Apart:
// it leaves what the launcher waits for on purpose (Windows: it breaks away from the job;
// Linux: a session of its own). False when it cannot be started.
bool start_again(const std::vector<std::string>& steps, bool apart) {
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    // Steps are plain ASCII without quotation marks.
    std::wstring command_line = L"\"" + self + L"\"";
    for (const auto& step : steps)
        command_line += L" \"" + std::wstring(step.begin(), step.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Apart, it leaves the console too: a console that it shared would keep the console's host
    // process, which runs in the job, alive until it ended.
    if (!CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        apart ? CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS : 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
#else
    std::vector<std::string> args{"/proc/self/exe"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (apart) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
#endif
}

// "a; b ; c" as the steps "a", "b", "c".
std::vector<std::string> split_steps(const std::string& text) {
    std::vector<std::string> steps;
    std::istringstream in(text);
    for (std::string step; std::getline(in, step, ';');) {
        const auto first = step.find_first_not_of(' ');
        const auto last = step.find_last_not_of(' ');
        if (first != std::string::npos) steps.push_back(step.substr(first, last - first + 1));
    }
    return steps;
}

// Names in steps are plain ASCII, so they convert the same on every system.
void write(const std::string& name, const std::string& text) {
    std::ofstream out(fs::path(name), std::ios::binary | std::ios::trunc);
    out << text;
}

int run(const std::string& step, int argument_count) {
    std::istringstream in(step);
    std::string verb, name;
    in >> verb;
    if (verb == "where") {
        in >> name;
        const std::u8string cwd = fs::current_path().u8string();
        write(name, std::string(cwd.begin(), cwd.end()) + "\n");
    } else if (verb == "args") {
        in >> name;
        write(name, std::to_string(argument_count) + "\n");
    } else if (verb == "print") {
        std::string text;
        std::getline(in >> std::ws, text);
        std::cout << text << std::endl;
    } else if (verb == "touch") {
        in >> name;
        write(name, "");
    } else if (verb == "wait") {
        int ms = 0;
        in >> name >> ms;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::error_code ec;
        while (!fs::exists(fs::path(name), ec) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (verb == "start" || verb == "start-apart") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (!start_again(split_steps(rest), verb == "start-apart")) {
            std::cerr << "zel-test-product: cannot start: " << step << std::endl;
            return 2;
        }
    } else if (verb == "kill-parent") {
#ifndef _WIN32
        // Ends whatever started it (on Linux, what waits for the launcher's tree).
        ::kill(::getppid(), SIGKILL);
#endif
    } else if (verb == "exit") {
        int code = 0;
        in >> code;
        std::cout.flush();
        std::exit(code);
    } else if (!verb.empty()) {
        std::cerr << "zel-test-product: unknown step: " << step << std::endl;
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps(argv + 1, argv + argc);
    if (steps.empty()) {
        std::ifstream file(fs::path("steps.txt"));
        for (std::string line; std::getline(file, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            steps.push_back(line);
        }
    }
    for (const auto& step : steps) {
        if (int rc = run(step, argc - 1); rc != 0) return rc;
    }
    return 0;
}
