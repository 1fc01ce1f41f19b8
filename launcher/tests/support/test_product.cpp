// zel-test-product: the program that tests install and start as a product. What it does is
// told in test_support.hpp (test_product()): steps from its arguments, or from steps.txt in its
// working folder when started without any, as the launcher starts products.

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

namespace {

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
