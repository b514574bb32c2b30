// The two templates the programs carry, written out field by field as the platform lays them down:
// the control program's dialog 256 and the viewer's menu 1.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pm::templates::samples {

class Bytes {
public:
    Bytes& u16(std::uint16_t v)
    {
        b_.push_back(static_cast<std::uint8_t>(v));
        b_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    Bytes& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    Bytes& byte(std::uint8_t v)
    {
        b_.push_back(v);
        return *this;
    }
    // The characters and a zero byte.
    Bytes& sz(std::string_view s)
    {
        b_.insert(b_.end(), s.begin(), s.end());
        b_.push_back(0);
        return *this;
    }
    std::vector<std::uint8_t> done() const { return b_; }

private:
    std::vector<std::uint8_t> b_;
};

// Dialog template 256: 155 bytes, code page 437.
inline std::vector<std::uint8_t> ControlDialog()
{
    Bytes b;
    // Header at 0.
    b.u16(155);     // size of the template
    b.u16(0);       // template type
    b.u16(437);     // code page of the texts
    b.u16(14);      // offset of the first item
    b.u16(1);       // template status word
    b.u16(0xFFFF);  // index of the focus item: none
    b.u16(0);       // number of presentation-parameter offsets
    // Frame at 14.
    b.u16(0);           // item status flags
    b.u16(1);           // direct children: the client
    b.u16(0);           // class name length 0: predefined class
    b.u16(1);           // predefined class index: WC_FRAME
    b.u16(3);           // text length
    b.u16(104);         // text offset
    b.u32(0x90000090);  // style: WS_VISIBLE | WS_CLIPSIBLINGS | FS_DLGBORDER | FS_NOBYTEALIGN
    b.u16(10).u16(26);  // x, y
    b.u16(180).u16(31); // cx, cy
    b.u16(0);           // id
    b.u16(0xFFFF);      // presentation parameters: none
    b.u16(107);         // control data offset
    // Client at 44.
    b.u16(0);           // item status flags
    b.u16(1);           // direct children: the check box
    b.u16(16);          // class name length
    b.u16(111);         // class name offset
    b.u16(0);           // text length
    b.u16(128);         // text offset
    b.u32(0x80000000);  // style: WS_VISIBLE
    b.u16(0).u16(0);    // x, y
    b.u16(180).u16(31); // cx, cy
    b.u16(0x8008);      // id: FID_CLIENT
    b.u16(0xFFFF);      // presentation parameters: none
    b.u16(129);         // control data offset
    // Check box at 74.
    b.u16(0);           // item status flags
    b.u16(0);           // direct children
    b.u16(0);           // class name length 0: predefined class
    b.u16(3);           // predefined class index: WC_BUTTON
    b.u16(21);          // text length
    b.u16(133);         // text offset
    b.u32(0x80020002);  // style: WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX
    b.u16(9).u16(11);   // x, y
    b.u16(160).u16(10); // cx, cy
    b.u16(257);         // id
    b.u16(0xFFFF);      // presentation parameters: none
    b.u16(0xFFFF);      // control data: none
    // Variable data from 104.
    b.byte(0xFF).u16(0);           // 104: frame text, the number 0, no zero byte after it
    b.u32(0x00004813);             // 107: frame creation flags
    b.sz("GenericHookClass");      // 111: client class name
    b.sz("");                      // 128: client text, empty
    b.u32(0);                      // 129: client control data
    b.sz("Turns hook on and off"); // 133: check box text
    return b.done();
}

// Menu 1: 60 bytes, code page 850, the File submenu nested in its one action-bar item.
inline std::vector<std::uint8_t> ViewerMenu()
{
    Bytes b;
    // 0: action-bar template header.
    b.u32(60);  // length, the submenu included
    b.u16(850); // code page
    b.u16(4);   // the word 4
    b.u16(1);   // item count
    // 10: action-bar item.
    b.u16(0x0011).u16(0).u16(0).sz("~File"); // style MIS_TEXT | MIS_SUBMENU, attributes, id, text
    // 22: File submenu template header.
    b.u32(38);  // length
    b.u16(850); // code page
    b.u16(4);   // the word 4
    b.u16(2);   // item count
    // 32 and 47: its items.
    b.u16(0x0001).u16(0).u16(2).sz("~Open..."); // style MIS_TEXT, attributes, id IDM_OPEN, text
    b.u16(0x0001).u16(0).u16(3).sz("~Clear");   // style MIS_TEXT, attributes, id IDM_CLEAR, text
    return b.done();
}

} // namespace pm::templates::samples
