// Runs a fuzz target's entry point without the fuzzer: once on every file
// named on the command line (every file of a directory named), or once on
// empty input when none is. The tests build every target this way and
// replay its seeds, so the targets keep compiling and the seeds keep
// passing between fuzzing runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static void
replay_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int
main(int argc, char **argv)
{
	if (LLVMFuzzerInitialize != nullptr)
		LLVMFuzzerInitialize(&argc, &argv);
	std::vector<std::filesystem::path> files;
	for (int i = 1; i < argc; i++) {
		std::filesystem::path arg(argv[i]);
		if (std::filesystem::is_directory(arg)) {
			for (const auto &entry : std::filesystem::directory_iterator(arg))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		} else
			files.push_back(arg);
	}
	if (files.empty()) {
		LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(""), 0);
		std::printf("replayed empty input\n");
		return 0;
	}
	for (const auto &file : files)
		replay_file(file);
	std::printf("replayed %zu inputs\n", files.size());
	return 0;
}
