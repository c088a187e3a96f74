// Display driver: bit-banged bus to the LCD, cursors, frame buffer, text.
#include "glcd.h"

#include <string.h>

#include "MKL25Z4.h"

uint8_t curX;
uint8_t curY;
uint8_t pomX;
uint8_t pomY;

uint8_t DDRAM[8][128];
uint8_t barva;

// Glyphs of the codes 32 to 127, five column bytes each, bit 0 at the top.
const unsigned char font[480] = {
    0x00, 0x00, 0x00, 0x00, 0x00,  // 32 space
    0x00, 0x00, 0x5F, 0x00, 0x00,  // 33 !
    0x00, 0x07, 0x00, 0x07, 0x00,  // 34 "
    0x14, 0x7F, 0x14, 0x7F, 0x14,  // 35 #
    0x24, 0x2A, 0x7F, 0x2A, 0x12,  // 36 $
    0x23, 0x13, 0x08, 0x64, 0x62,  // 37 %
    0x36, 0x49, 0x55, 0x22, 0x50,  // 38 &
    0x00, 0x05, 0x03, 0x00, 0x00,  // 39 '
    0x00, 0x1C, 0x22, 0x41, 0x00,  // 40 (
    0x00, 0x41, 0x22, 0x1C, 0x00,  // 41 )
    0x08, 0x2A, 0x1C, 0x2A, 0x08,  // 42 *
    0x08, 0x08, 0x3E, 0x08, 0x08,  // 43 +
    0x00, 0x50, 0x30, 0x00, 0x00,  // 44 ,
    0x08, 0x08, 0x08, 0x08, 0x08,  // 45 -
    0x00, 0x30, 0x30, 0x00, 0x00,  // 46 .
    0x20, 0x10, 0x08, 0x04, 0x02,  // 47 /
    0x3E, 0x51, 0x49, 0x45, 0x3E,  // 48 0
    0x00, 0x42, 0x7F, 0x40, 0x00,  // 49 1
    0x42, 0x61, 0x51, 0x49, 0x46,  // 50 2
    0x21, 0x41, 0x45, 0x4B, 0x31,  // 51 3
    0x18, 0x14, 0x12, 0x7F, 0x10,  // 52 4
    0x27, 0x45, 0x45, 0x45, 0x39,  // 53 5
    0x3C, 0x4A, 0x49, 0x49, 0x30,  // 54 6
    0x01, 0x71, 0x09, 0x05, 0x03,  // 55 7
    0x36, 0x49, 0x49, 0x49, 0x36,  // 56 8
    0x06, 0x49, 0x49, 0x29, 0x1E,  // 57 9
    0x00, 0x36, 0x36, 0x00, 0x00,  // 58 :
    0x00, 0x56, 0x36, 0x00, 0x00,  // 59 ;
    0x00, 0x08, 0x14, 0x22, 0x41,  // 60 <
    0x14, 0x14, 0x14, 0x14, 0x14,  // 61 =
    0x41, 0x22, 0x14, 0x08, 0x00,  // 62 >
    0x02, 0x01, 0x51, 0x09, 0x06,  // 63 ?
    0x32, 0x49, 0x79, 0x41, 0x3E,  // 64 @
    0x7E, 0x11, 0x11, 0x11, 0x7E,  // 65 A
    0x7F, 0x49, 0x49, 0x49, 0x36,  // 66 B
    0x3E, 0x41, 0x41, 0x41, 0x22,  // 67 C
    0x7F, 0x41, 0x41, 0x22, 0x1C,  // 68 D
    0x7F, 0x49, 0x49, 0x49, 0x41,  // 69 E
    0x7F, 0x09, 0x09, 0x01, 0x01,  // 70 F
    0x3E, 0x41, 0x41, 0x51, 0x32,  // 71 G
    0x7F, 0x08, 0x08, 0x08, 0x7F,  // 72 H
    0x00, 0x41, 0x7F, 0x41, 0x00,  // 73 I
    0x20, 0x40, 0x41, 0x3F, 0x01,  // 74 J
    0x7F, 0x08, 0x14, 0x22, 0x41,  // 75 K
    0x7F, 0x40, 0x40, 0x40, 0x40,  // 76 L
    0x7F, 0x02, 0x04, 0x02, 0x7F,  // 77 M
    0x7F, 0x04, 0x08, 0x10, 0x7F,  // 78 N
    0x3E, 0x41, 0x41, 0x41, 0x3E,  // 79 O
    0x7F, 0x09, 0x09, 0x09, 0x06,  // 80 P
    0x3E, 0x41, 0x51, 0x21, 0x5E,  // 81 Q
    0x7F, 0x09, 0x19, 0x29, 0x46,  // 82 R
    0x46, 0x49, 0x49, 0x49, 0x31,  // 83 S
    0x01, 0x01, 0x7F, 0x01, 0x01,  // 84 T
    0x3F, 0x40, 0x40, 0x40, 0x3F,  // 85 U
    0x1F, 0x20, 0x40, 0x20, 0x1F,  // 86 V
    0x7F, 0x20, 0x18, 0x20, 0x7F,  // 87 W
    0x63, 0x14, 0x08, 0x14, 0x63,  // 88 X
    0x03, 0x04, 0x78, 0x04, 0x03,  // 89 Y
    0x61, 0x51, 0x49, 0x45, 0x43,  // 90 Z
    0x00, 0x00, 0x7F, 0x41, 0x41,  // 91 [
    0x02, 0x04, 0x08, 0x10, 0x20,  // 92 backslash
    0x41, 0x41, 0x7F, 0x00, 0x00,  // 93 ]
    0x04, 0x02, 0x01, 0x02, 0x04,  // 94 ^
    0x40, 0x40, 0x40, 0x40, 0x40,  // 95 _
    0x00, 0x01, 0x02, 0x04, 0x00,  // 96 `
    0x20, 0x54, 0x54, 0x54, 0x78,  // 97 a
    0x7F, 0x48, 0x44, 0x44, 0x38,  // 98 b
    0x38, 0x44, 0x44, 0x44, 0x20,  // 99 c
    0x38, 0x44, 0x44, 0x48, 0x7F,  // 100 d
    0x38, 0x54, 0x54, 0x54, 0x18,  // 101 e
    0x08, 0x7E, 0x09, 0x01, 0x02,  // 102 f
    0x08, 0x14, 0x54, 0x54, 0x3C,  // 103 g
    0x7F, 0x08, 0x04, 0x04, 0x78,  // 104 h
    0x00, 0x44, 0x7D, 0x40, 0x00,  // 105 i
    0x20, 0x40, 0x44, 0x3D, 0x00,  // 106 j
    0x00, 0x7F, 0x10, 0x28, 0x44,  // 107 k
    0x00, 0x41, 0x7F, 0x40, 0x00,  // 108 l
    0x7C, 0x04, 0x18, 0x04, 0x78,  // 109 m
    0x7C, 0x08, 0x04, 0x04, 0x78,  // 110 n
    0x38, 0x44, 0x44, 0x44, 0x38,  // 111 o
    0x7C, 0x14, 0x14, 0x14, 0x08,  // 112 p
    0x08, 0x14, 0x14, 0x18, 0x7C,  // 113 q
    0x7C, 0x08, 0x04, 0x04, 0x08,  // 114 r
    0x48, 0x54, 0x54, 0x54, 0x20,  // 115 s
    0x04, 0x3F, 0x44, 0x40, 0x20,  // 116 t
    0x3C, 0x40, 0x40, 0x20, 0x7C,  // 117 u
    0x1C, 0x20, 0x40, 0x20, 0x1C,  // 118 v
    0x3C, 0x40, 0x30, 0x40, 0x3C,  // 119 w
    0x44, 0x28, 0x10, 0x28, 0x44,  // 120 x
    0x0C, 0x50, 0x50, 0x50, 0x3C,  // 121 y
    0x44, 0x64, 0x54, 0x4C, 0x44,  // 122 z
    0x00, 0x08, 0x36, 0x41, 0x00,  // 123 {
    0x00, 0x00, 0x7F, 0x00, 0x00,  // 124 |
    0x00, 0x41, 0x36, 0x08, 0x00,  // 125 }
    0x08, 0x08, 0x2A, 0x1C, 0x08,  // 126 arrow right
    0x08, 0x1C, 0x2A, 0x08, 0x08,  // 127 arrow left
};

// ---------------------------------------------------------------- pins

void Pin_Init(void) {
  SIM->SCGC5 |= 0x800;   // port C
  SIM->SCGC5 |= 0x200;   // port A
  SIM->SCGC5 |= 0x2000;  // port E

  PORTC->PCR[8] = 0x100;  // CS1
  PORTC->PCR[9] = 0x100;  // CS2
  PORTC->PCR[10] = 0x100;  // E
  PORTC->PCR[11] = 0x100;  // RS
  PORTC->PCR[12] = 0x100;  // STR
  PORTC->PCR[17] = 0x100;  // CLK
  PORTA->PCR[12] = 0x100;  // RST
  PORTE->PCR[31] = 0x100;  // DAT

  GPIOC->PDDR |= RS;
  GPIOC->PCOR = RS;
  GPIOC->PDDR |= E;
  GPIOC->PCOR = E;
  GPIOC->PDDR |= CS1;
  GPIOC->PCOR = CS1;
  GPIOC->PDDR |= CS2;
  GPIOC->PCOR = CS2;
  GPIOC->PDDR |= STR;
  GPIOC->PCOR = STR;
  GPIOC->PDDR |= CLK;
  GPIOC->PCOR = CLK;
  GPIOA->PDDR |= RST;
  GPIOA->PSOR = RST;
  GPIOE->PDDR |= DAT;
  GPIOE->PCOR = DAT;
}

// ---------------------------------------------------------------- bus

void Wait_Nop(uint32_t cekej) {
  // Volatile so that every count is a memory access the optimiser keeps.
  static volatile uint32_t i;
  for (i = 0; i < cekej; i++) {
  }
}

void SR_WriteData(uint8_t data) {
  for (int bit = 7; bit >= 0; bit--) {
    if (data & (1u << bit)) {
      GPIOE->PSOR = DAT;
    } else {
      GPIOE->PCOR = DAT;
    }
    GPIOC->PCOR = CLK;
    GPIOC->PSOR = CLK;
    __NOP();
    __NOP();
    __NOP();
    __NOP();
    __NOP();
    __NOP();
    GPIOC->PCOR = CLK;
  }
  GPIOC->PCOR = STR;
  GPIOC->PSOR = STR;
  GPIOC->PCOR = STR;
}

void Glcd_RS_H(void) { GPIOC->PSOR = RS; }
void Glcd_RS_L(void) { GPIOC->PCOR = RS; }
// RS and the chip select must stand at least 140 ns before E rises; at
// 48 MHz the calls between them take less, so E waits four instructions.
void Glcd_Enable_H(void) {
  __NOP();
  __NOP();
  __NOP();
  __NOP();
  GPIOC->PSOR = E;
}
void Glcd_Enable_L(void) { GPIOC->PCOR = E; }

void Glcd_EnableControler(uint8_t control) {
  if (control == 0) {
    GPIOC->PSOR = CS1;
  } else if (control == 1) {
    GPIOC->PSOR = CS2;
  }
}

void Glcd_DisableControler(uint8_t control) {
  if (control == 0) {
    GPIOC->PCOR = CS1;
  } else if (control == 1) {
    GPIOC->PCOR = CS2;
  }
}

void Glcd_WriteCommand(uint8_t cmd, uint8_t control) {
  SR_WriteData(cmd);
  Glcd_RS_L();
  Glcd_EnableControler(control);
  Glcd_Enable_H();
  Wait_Nop(delayEnable);
  Glcd_Enable_L();  // the controller takes the byte on this falling edge
  Glcd_DisableControler(control);
}

void Glcd_WriteData(uint8_t dat) {
  const uint8_t control = curX >> 6;
  SR_WriteData(dat);
  Glcd_RS_H();
  Glcd_EnableControler(control);
  Glcd_Enable_H();
  Wait_Nop(delayEnable);
  Glcd_Enable_L();
  Glcd_DisableControler(control);
  curX++;
  if (curX > 127) {
    curX = 0;
  }
}

void GlcdInit(void) {
  Pin_Init();
  for (uint8_t control = 0; control < 2; control++) {
    Glcd_WriteCommand(DIS_ON, control);
    Glcd_WriteCommand(SET_X | 0, control);
    Glcd_WriteCommand(SET_Y | 0, control);
    Glcd_WriteCommand(START_LINE | 0, control);
  }
  curY = 0;
  curX = 0;
}

void SetPosition(uint8_t col, uint8_t row) {
  if (col > 127) {
    col = 127;
  }
  if (row > 63) {
    row = 63;
  }
  curX = col;
  pomX = col;
  pomY = row;
  curY = row >> 3;
  // Both controllers to column 0 of the page, so that a run of data bytes
  // crossing into the other controller finds it where it should be.
  for (uint8_t control = 0; control < 2; control++) {
    Glcd_WriteCommand(SET_X | 0, control);
    Glcd_WriteCommand(SET_Y | curY, control);
    Glcd_WriteCommand(START_LINE | 0, control);
  }
  Glcd_WriteCommand(SET_X | (curX & 63), curX >> 6);
  Glcd_WriteCommand(SET_Y | curY, curX >> 6);
}

// ---------------------------------------------------------------- frame buffer

void Ddram_Write(uint8_t row, uint8_t col) {
  if (row > 63 || col > 127) {
    return;
  }
  const uint8_t mask = 1u << (row & 7);
  if (barva) {
    DDRAM[row >> 3][col] |= mask;
  } else {
    DDRAM[row >> 3][col] &= (uint8_t)~mask;
  }
}

void Ddram_WriteByte(uint8_t x, uint8_t y, uint8_t byte) {
  // Each bit travels in barva, so all eight pixels are written either way.
  for (uint8_t i = 0; i < 8; i++) {
    barva = byte & (1u << i);
    Ddram_Write((uint8_t)(y + i), x);
  }
}

uint8_t Ddram_Read(void) { return DDRAM[curY][curX]; }

void Ddram_Clear(void) { memset(DDRAM, 0, sizeof DDRAM); }

void ClearScreen(void) {
  Ddram_Clear();
  for (uint8_t row = 0; row < 64; row += 8) {
    SetPosition(0, row);
    for (int n = 0; n < 128; n++) {
      Glcd_WriteData(0);
    }
  }
}

void SetColor(uint8_t col) {
  if (col == 0 || col == 1) {
    barva = col;
  } else {
    barva = 1;
  }
}

void SetPixel(uint8_t x, uint8_t y) {
  Ddram_Write(y, x);
  SetPosition(x, y);
  Glcd_WriteData(Ddram_Read());
}

void Vline(uint8_t x1, uint8_t y1, uint8_t v) {
  if (y1 > v) {
    const uint8_t t = y1;
    y1 = v;
    v = t;
  }
  for (uint8_t j = y1; j < v; j++) {
    SetPixel(x1, j);
  }
}

void FullRectangle(uint8_t x, uint8_t y, uint8_t a, uint8_t b) {
  for (uint8_t j = 0; j < a; j++) {
    Vline((uint8_t)(x + j), y, (uint8_t)(y + b));
  }
}

// ---------------------------------------------------------------- text

unsigned char ReadByteFromRom(const unsigned char* ptr) { return *ptr; }

void CursorMove(uint8_t x, uint8_t y) {
  pomX = x;
  pomY = y;
}

// The text cursor has run off the display: right of column 127 or below row 63.
static bool TextCursorOut(void) { return (int8_t)pomX < 0 || pomY > 63; }

void WriteChar(char charToWrite) {
  // Only the codes 32 to 125 have a glyph that is drawn; control codes and
  // negative chars would index outside the font.
  if (charToWrite > 125 || charToWrite < 32) {
    return;
  }
  const int g = charToWrite - 32;
  const uint8_t saved = barva;
  for (int i = 0; i < 5; i++) {
    uint8_t byte = ReadByteFromRom(&font[g * 5 + i]);
    if (saved == 0) {
      byte = (uint8_t)~byte;
    }
    Ddram_WriteByte(pomX, pomY, byte);
    CursorMove((uint8_t)(pomX + 1), pomY);
    if (TextCursorOut()) {
      barva = saved;
      return;
    }
  }
  Ddram_WriteByte(pomX, pomY, saved != 0 ? 0x00 : 0xFF);
  CursorMove((uint8_t)(pomX + 1), pomY);
  barva = saved;
}

void WriteString(const char* str) {
  while (*str) {
    WriteChar(*str);
    str++;
    if (TextCursorOut()) {
      break;
    }
  }
}

void Flush(void) {
  const uint8_t x0 = curX;
  const uint8_t p0 = curY;
  const uint8_t xe = pomX;
  const uint8_t ye = pomY;
  // Copy only pages and columns that the frame buffer has.
  for (int r = 8 * p0; r < ye + 8 && r < DIS_HEIGH; r += 8) {
    SetPosition(x0, (uint8_t)r);
    for (int c = x0; c < xe && c < DIS_WIDTH; c++) {
      Glcd_WriteData(DDRAM[r / 8][c]);
    }
    curX = x0;
  }
}
