// Display driver: the write-only bus to the two LCD controllers behind the
// shift register, the display and text cursors, the frame buffer with its
// drawing primitives, and 5 x 7 text.
#ifndef GLCD_H
#define GLCD_H

#include <stdint.h>

// LCD lines: one-bit masks in their port's registers (port C unless noted).
constexpr uint32_t RS = 1u << 11;   // register select: low command, high data
constexpr uint32_t E = 1u << 10;    // enable strobe
constexpr uint32_t CS1 = 1u << 8;   // chip select of controller 0 (columns 0-63)
constexpr uint32_t CS2 = 1u << 9;   // chip select of controller 1 (columns 64-127)
constexpr uint32_t STR = 1u << 12;  // shift register output latch strobe
constexpr uint32_t CLK = 1u << 17;  // shift register clock
constexpr uint32_t DAT = 1u << 31;  // shift register serial input (port E)
constexpr uint32_t RST = 1u << 12;  // LCD module reset, held high (port A)

// Controller commands; the argument goes into the low bits.
constexpr uint8_t DIS_ON = 0x3F;
constexpr uint8_t SET_X = 0x40;       // column address 0-63
constexpr uint8_t SET_Y = 0xB8;       // page 0-7
constexpr uint8_t START_LINE = 0xC0;  // display start line 0-63

constexpr uint8_t DIS_WIDTH = 0x80;
constexpr uint8_t DIS_HEIGH = 0x40;

// Iterations of Wait_Nop while E is held high.
constexpr uint32_t delayEnable = 15;

// Display cursor (column, page) and text cursor (pixel column, pixel row).
extern uint8_t curX;
extern uint8_t curY;
extern uint8_t pomX;
extern uint8_t pomY;

// Frame buffer [page][column] and drawing colour (0 clears, else sets).
extern uint8_t DDRAM[8][128];
extern uint8_t barva;

// 96 glyphs of 5 columns for the codes 32 to 127.
extern const unsigned char font[480];

// Pins.
void Pin_Init(void);

// Bus and controller commands.
void Wait_Nop(uint32_t cekej);
void SR_WriteData(uint8_t data);
void Glcd_RS_H(void);
void Glcd_RS_L(void);
void Glcd_Enable_H(void);
void Glcd_Enable_L(void);
void Glcd_EnableControler(uint8_t control);
void Glcd_DisableControler(uint8_t control);
void Glcd_WriteCommand(uint8_t cmd, uint8_t control);
void Glcd_WriteData(uint8_t dat);
void GlcdInit(void);
void SetPosition(uint8_t col, uint8_t row);

// Frame buffer and drawing.
void Ddram_Write(uint8_t row, uint8_t col);
void Ddram_WriteByte(uint8_t x, uint8_t y, uint8_t byte);
uint8_t Ddram_Read(void);
void Ddram_Clear(void);
void ClearScreen(void);
void SetColor(uint8_t col);
void SetPixel(uint8_t x, uint8_t y);
void Vline(uint8_t x1, uint8_t y1, uint8_t v);
void FullRectangle(uint8_t x, uint8_t y, uint8_t a, uint8_t b);

// Text.
unsigned char ReadByteFromRom(const unsigned char* ptr);
void CursorMove(uint8_t x, uint8_t y);
void WriteChar(char charToWrite);
void WriteString(const char* str);
void Flush(void);

#endif  // GLCD_H
