// Launcher: the encoded-session benchmark measures the Python module end to end, so
// this binary only hands over to bench/encoded_session/session.py under the project's
// virtual environment (scripts/bench runs it from the repository root).
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    const char* python = access(".venv/bin/python", X_OK) == 0 ? ".venv/bin/python" : "python3";
    std::vector<std::string> args = {python, "bench/encoded_session/session.py"};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execvp(python, pointers.data());
    std::perror("bench_encoded_session: cannot start the Python benchmark");
    return 1;
}
