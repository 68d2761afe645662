// A main() for the fuzz target without libFuzzer: runs LLVMFuzzerTestOneInput
// once on each file named on the command line (or on every file of a named
// directory).  Built with any compiler's sanitizers, it replays the seed
// corpus and the regression inputs; exit status 0 when every input passed.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool run_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    bool ok = true;
    for (int a = 1; a < argc; ++a) {
        struct stat st;
        if (stat(argv[a], &st) != 0) {
            std::perror(argv[a]);
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* d = opendir(argv[a]);
            if (d == nullptr) {
                std::perror(argv[a]);
                ok = false;
                continue;
            }
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(std::string(argv[a]) + "/" + e->d_name);
            closedir(d);
            for (const std::string& p : names) ok = run_file(p) && ok, ++count;
        } else {
            ok = run_file(argv[a]) && ok;
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return ok ? 0 : 1;
}
