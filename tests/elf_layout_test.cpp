// The built libduolux.so as the loader sees it: its program headers, read from the file. A 64-bit
// ARM library must load on devices with 16 KB memory pages, so every LOAD segment is aligned to
// 16 KB at least; elsewhere, to the page size of the machine running the test.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct LoadSegment {
    uint64_t offset, vaddr, align;
};

struct ElfView {
    bool ok = false;
    std::string error;
    unsigned elfClass = 0, machine = 0;
    std::vector<LoadSegment> loads;
};

template <typename Ehdr, typename Phdr>
void readProgramHeaders(const std::vector<char>& file, ElfView& view) {
    if (file.size() < sizeof(Ehdr)) {
        view.error = "shorter than an ELF header";
        return;
    }
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    view.machine = eh.e_machine;
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phoff > file.size() ||
        (file.size() - eh.e_phoff) / sizeof(Phdr) < eh.e_phnum) {
        view.error = "program header table outside the file";
        return;
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof(Phdr), sizeof ph);
        if (ph.p_type == PT_LOAD) view.loads.push_back({ph.p_offset, ph.p_vaddr, ph.p_align});
    }
    view.ok = true;
}

ElfView readElf(const char* path) {
    ElfView view;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        view.error = "not an ELF file";
        return view;
    }
    if (file[EI_DATA] != ELFDATA2LSB) {
        view.error = "not little-endian";
        return view;
    }
    view.elfClass = static_cast<unsigned char>(file[EI_CLASS]);
    if (view.elfClass == ELFCLASS64)
        readProgramHeaders<Elf64_Ehdr, Elf64_Phdr>(file, view);
    else if (view.elfClass == ELFCLASS32)
        readProgramHeaders<Elf32_Ehdr, Elf32_Phdr>(file, view);
    else
        view.error = "unknown ELF class";
    return view;
}

// The architecture the tests were built for, as the ELF header names it.
#if defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#else
constexpr unsigned kMachine = EM_NONE;
#endif

// Android's 64-bit ABIs may run on 16 KB pages; 64-bit ARM is built for them everywhere.
#if defined(__aarch64__) || (defined(__ANDROID__) && defined(__LP64__))
constexpr bool kSixteenKilobytePages = true;
#else
constexpr bool kSixteenKilobytePages = false;
#endif

TEST(SharedObject, LoadSegmentsAreAlignedForTheTargetsPageSize) {
    const ElfView elf = readElf(DUOLUX_SHARED_LIBRARY);
    ASSERT_TRUE(elf.ok) << DUOLUX_SHARED_LIBRARY << ": " << elf.error;
    EXPECT_EQ(elf.elfClass, sizeof(void*) == 8 ? unsigned(ELFCLASS64) : unsigned(ELFCLASS32));
    if (kMachine != EM_NONE) {
        EXPECT_EQ(elf.machine, kMachine) << "library built for another machine";
    }
    ASSERT_FALSE(elf.loads.empty()) << "no LOAD segment";

    const long pageSize = sysconf(_SC_PAGESIZE);
    ASSERT_GT(pageSize, 0);
    const uint64_t required = kSixteenKilobytePages ? 16384u : static_cast<uint64_t>(pageSize);
    for (size_t i = 0; i < elf.loads.size(); ++i) {
        const LoadSegment& s = elf.loads[i];
        EXPECT_GE(s.align, required)
            << "LOAD segment " << i << " aligned to 0x" << std::hex << s.align << " only"
            << (kSixteenKilobytePages ? " (link with -Wl,-z,max-page-size=16384)" : "");
        // The loader maps file pages at matching addresses: offset and address agree modulo
        // the alignment, which is a power of two.
        ASSERT_NE(s.align, 0u);
        EXPECT_EQ(s.align & (s.align - 1), 0u) << "segment " << i;
        EXPECT_EQ(s.offset % s.align, s.vaddr % s.align) << "segment " << i;
    }
}

}  // namespace
