/*
 * Packs numbers and raw blocks into a fixed-size send block, aligned per kind and in the target's
 * byte order, and unpacks them from a buffer. Each typed Put maps its value with ToOrder, then Put
 * pads the write position with zero bytes up to the alignment for its kind and copies the bytes.
 * The first failure stays in m_error and makes every later Put fail until Reset.
 * MarshalReader::Take pads the same way using the MarshalClass's alignment table. Its Get
 * functions map the bytes back with the same Map functions, since reversing bytes twice restores
 * them.
 */
#include "link/KSMarshal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/KSReturnCodes.h"

namespace {

// Reverses the bytes of a value when the target's order is not the host's.
template <typename T>
T ToOrder(T value, bool bigEndian)
{
    // Equal orders leave the value as it is; for example, a little-endian host with bigEndian true
    // gets its bytes reversed.
    if (bigEndian == (std::endian::native == std::endian::big))
        return value;
    unsigned char bytes[sizeof(T)];
    // Going through a byte array keeps the reversal valid for double as well as for the integers.
    std::memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

MarshalClass::MarshalClass(std::uint16_t a1, std::uint16_t a2, std::uint16_t a4, std::uint16_t a8,
                           std::uint16_t aBlock, bool bigEndian)
    : m_align{a1, a2, a4, a8, aBlock}, m_bigEndian(bigEndian)
{
}

void MarshalClass::Reset()
{
    m_length = 0;
    m_error = 0;
}

std::uint16_t MarshalClass::Align(std::uint16_t position, std::uint16_t alignment) const
{
    // Alignments 0 and 1 mean no padding, which also keeps 0 out of the division.
    if (alignment <= 1)
        return position;
    // Rounds up to the next multiple: position 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and
    // position 8 stays 8.
    return static_cast<std::uint16_t>((position + alignment - 1) / alignment * alignment);
}

bool MarshalClass::Put(const void* bytes, std::size_t count, bool align, AlignKind kind)
{
    if (m_error != 0)
        return false;
    const std::uint16_t pos = align ? Align(m_length, m_align[kind]) : m_length;
    // The block keeps its last byte free, as the target expects.
    if (pos + count >= kBlockSize) {
        m_error = BAS_COM_BUF_OVERRUN_ERR;
        return false;
    }
    // The gap between the old length and the aligned position is zeroed, so padding bytes never
    // hold earlier contents.
    std::memset(m_block + m_length, 0, pos - m_length);
    if (count > 0)
        std::memcpy(m_block + pos, bytes, count);
    m_length = static_cast<std::uint16_t>(pos + count);
    return true;
}

bool MarshalClass::PutBlock(const void* bytes, std::size_t count, bool align)
{
    return Put(bytes, count, align, kAlignBlock);
}

bool MarshalClass::PutDouble(double value, bool align)
{
    const double v = MapDouble(value);
    return Put(&v, sizeof v, align, kAlign8);
}

bool MarshalClass::PutLong(std::int32_t value, bool align)
{
    const std::int32_t v = MapLong(value);
    return Put(&v, sizeof v, align, kAlign4);
}

bool MarshalClass::PutShort(std::int16_t value, bool align)
{
    const std::int16_t v = MapShort(value);
    return Put(&v, sizeof v, align, kAlign2);
}

bool MarshalClass::PutByte(std::uint8_t value, bool align)
{
    const std::uint8_t v = MapByte(value);
    return Put(&v, sizeof v, align, kAlign1);
}

double MarshalClass::MapDouble(double value) const { return ToOrder(value, m_bigEndian); }
std::int32_t MarshalClass::MapLong(std::int32_t value) const { return ToOrder(value, m_bigEndian); }
std::int16_t MarshalClass::MapShort(std::int16_t value) const { return ToOrder(value, m_bigEndian); }

// ---- reading

bool MarshalReader::Take(void* out, std::size_t count, bool align, MarshalClass::AlignKind kind)
{
    std::size_t pos = m_pos;
    if (align) {
        const std::size_t a = m_marshal.Alignment(kind);
        if (a > 1)
            pos = (pos + a - 1) / a * a;
    }
    // pos is checked against m_length first, so m_length - pos cannot wrap. On failure the output
    // is zeroed and the flag stays set, so later takes fail too; GetShort, GetLong and GetDouble
    // then return 0, since reversing zero bytes gives zero.
    if (m_failed || pos > m_length || count > m_length - pos) {
        m_failed = true;
        std::memset(out, 0, count);
        return false;
    }
    std::memcpy(out, m_data + pos, count);
    // m_pos moves only on success, so a failed take leaves the position where it was.
    m_pos = pos + count;
    return true;
}

std::uint8_t MarshalReader::GetByte(bool align)
{
    std::uint8_t v;
    Take(&v, sizeof v, align, MarshalClass::kAlign1);
    return m_marshal.MapResultByte(v);
}

std::int16_t MarshalReader::GetShort(bool align)
{
    std::int16_t v;
    Take(&v, sizeof v, align, MarshalClass::kAlign2);
    return m_marshal.MapShort(v);
}

std::int32_t MarshalReader::GetLong(bool align)
{
    std::int32_t v;
    Take(&v, sizeof v, align, MarshalClass::kAlign4);
    return m_marshal.MapLong(v);
}

double MarshalReader::GetDouble(bool align)
{
    double v;
    Take(&v, sizeof v, align, MarshalClass::kAlign8);
    return m_marshal.MapDouble(v);
}

bool MarshalReader::GetBlock(void* out, std::size_t count, bool align)
{
    return Take(out, count, align, MarshalClass::kAlignBlock);
}
