// Parameter blocks of the debug procedures in the target's representation.
//
// The instrument wants big-endian values aligned to at most 2 bytes; the
// simulator runs on this machine and takes host order with natural
// alignment.  A marshaller fills one block of 268 bytes; a value that does
// not fit sets the error 10021 and leaves the block as it was, and every Put
// after that does nothing, so a call can check once before sending.
//
// MarshalReader takes values out of a block the same way; the debug server
// reads parameter blocks with it, the environment result blocks.
#pragma once

#include <cstddef>
#include <cstdint>

class MarshalClass {
public:
    static constexpr std::size_t kBlockSize = 268;
    enum AlignKind { kAlign1, kAlign2, kAlign4, kAlign8, kAlignBlock, kAlignKinds };

    virtual ~MarshalClass() = default;

    virtual void Reset();
    virtual std::uint16_t Align(std::uint16_t position, std::uint16_t alignment) const;
    virtual bool PutBlock(const void* bytes, std::size_t count, bool align = false);
    virtual bool PutDouble(double value, bool align = false);
    virtual bool PutLong(std::int32_t value, bool align = false);
    virtual bool PutShort(std::int16_t value, bool align = false);
    virtual bool PutByte(std::uint8_t value, bool align = false);
    virtual std::uint8_t MapByte(std::uint8_t value) const { return value; }
    virtual double MapDouble(double value) const;
    virtual std::int32_t MapLong(std::int32_t value) const;
    virtual std::int16_t MapShort(std::int16_t value) const;
    virtual std::uint8_t MapResultByte(std::uint8_t value) const { return value; }
    const std::uint8_t* GetBuffer() const { return m_block; }
    std::uint16_t GetLength() const { return m_length; }
    std::uint16_t GetFree() const { return static_cast<std::uint16_t>(kBlockSize - m_length); }
    std::uint16_t GetError() const { return m_error; }

    std::uint16_t Alignment(AlignKind kind) const { return m_align[kind]; }
    bool BigEndian() const { return m_bigEndian; }

protected:
    MarshalClass(std::uint16_t a1, std::uint16_t a2, std::uint16_t a4, std::uint16_t a8, std::uint16_t aBlock,
                 bool bigEndian);

private:
    // Appends `count` bytes at the position that `kind` asks for.
    bool Put(const void* bytes, std::size_t count, bool align, AlignKind kind);

    std::uint8_t m_block[kBlockSize]{};
    std::uint16_t m_length = 0;
    std::uint16_t m_error = 0;
    std::uint16_t m_align[kAlignKinds];
    bool m_bigEndian;
};

// The ORV instrument: big-endian, nothing aligned beyond 2 bytes.
class OrvMarshalClass : public MarshalClass {
public:
    OrvMarshalClass() : MarshalClass(1, 2, 2, 2, 1, true) {}
};

// The instrument simulator: host order, natural alignment.
class OrvSimMarshalClass : public MarshalClass {
public:
    OrvSimMarshalClass() : MarshalClass(1, 2, 4, 8, 1, false) {}
};

// Reads values from a block with a marshaller's alignment and byte order.
// Reading past the end sets Failed() and yields zeros.
class MarshalReader {
public:
    MarshalReader(const MarshalClass& marshal, const std::uint8_t* data, std::size_t length)
        : m_marshal(marshal), m_data(data), m_length(length)
    {
    }
    std::uint8_t GetByte(bool align = false);
    std::int16_t GetShort(bool align = false);
    std::int32_t GetLong(bool align = false);
    double GetDouble(bool align = false);
    // Copies `count` bytes.
    bool GetBlock(void* out, std::size_t count, bool align = false);
    bool Failed() const { return m_failed; }
    std::size_t Position() const { return m_pos; }
    std::size_t Left() const { return m_pos < m_length ? m_length - m_pos : 0; }
    const std::uint8_t* Here() const { return m_data + m_pos; }

private:
    bool Take(void* out, std::size_t count, bool align, MarshalClass::AlignKind kind);

    const MarshalClass& m_marshal;
    const std::uint8_t* m_data;
    std::size_t m_length;
    std::size_t m_pos = 0;
    bool m_failed = false;
};
