// Test tool: stands in the registry as a URL scheme's handler and appends the
// address it is started with to the file named by VARNHOLT_URL_RECORD.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* record = std::getenv("VARNHOLT_URL_RECORD");
    if (argc != 2 || !record)
        return 2;
    std::FILE* file = std::fopen(record, "ab");
    if (!file)
        return 1;
    std::fprintf(file, "%s\n", argv[1]);
    std::fclose(file);
    return 0;
}
