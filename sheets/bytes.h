#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sheets {

/// A whole stream of a workbook in memory. Fresh anonymous memory is faulted
/// in one small page at a time, and on virtual machines that costs more than
/// parsing the records; a stream of megabytes asks for huge pages instead.
class Bytes
{
public:
    Bytes() = default;
    explicit Bytes(size_t size) : m_size(size)
    {
        if (size == 0)
            return;
#ifdef __linux__
        if (size >= kHugeFrom) {
            void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            madvise(p, size, MADV_HUGEPAGE);
            m_data = static_cast<unsigned char *>(p);
            m_mapped = true;
            return;
        }
#endif
        m_data = static_cast<unsigned char *>(std::malloc(size));
        if (!m_data)
            throw std::bad_alloc();
    }
    Bytes(Bytes &&o) noexcept { swap(o); }
    Bytes &operator=(Bytes &&o) noexcept
    {
        swap(o);
        return *this;
    }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes()
    {
#ifdef __linux__
        if (m_mapped) {
            munmap(m_data, m_size);
            return;
        }
#endif
        std::free(m_data);
    }

    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    static constexpr size_t kHugeFrom = size_t(4) << 20;
    void swap(Bytes &o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_mapped, o.m_mapped);
    }

    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    bool m_mapped = false;
};

} // namespace sheets
