// The memory routines that the compiler calls on its own, for a record copy
// or a loop it recognises, in programs that link no C runtime. String
// instructions keep each one a few bytes long, and keep the compiler from
// recognising their own loops as calls to themselves.
#include <cstddef>

extern "C" {

void *memset(void *destination, int value, std::size_t count) {
    void *d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void *memcpy(void *destination, const void *source, std::size_t count) {
    void *d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

// Overlapping ranges: a destination above its source is copied from the top
// down, with the direction flag set for the copy and cleared again after it.
void *memmove(void *destination, const void *source, std::size_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    const auto *s = static_cast<const unsigned char *>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    d += count - 1;
    s += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

}  // extern "C"
