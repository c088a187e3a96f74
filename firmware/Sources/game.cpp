// The game: state, formation, tank and rocket, play field drawing, side panel
// and the loop of games and frames.
#include "game.h"

#include "MKL25Z4.h"
#include "glcd.h"
#include "timer.h"

// ---------------------------------------------------------------- state

const uint8_t chobot_bitMap[11] = {0x70, 0x18, 0x7C, 0xB6, 0x3C, 0x3C,
                                   0x3C, 0xB6, 0x7C, 0x18, 0x70};
const uint8_t chobot1_bitMap[11] = {0x0E, 0x90, 0x7C, 0x36, 0x3C, 0x3C,
                                    0x3C, 0x36, 0x7C, 0x90, 0x0E};
const uint8_t meduza_bitMap[11] = {0x80, 0xB0, 0x48, 0xFE, 0x7E, 0xDE,
                                   0x7E, 0xFE, 0x48, 0xB0, 0x80};
const uint8_t meduza1_bitMap[11] = {0x40, 0x80, 0x78, 0xFE, 0x7E, 0xDE,
                                    0x7E, 0xFE, 0x78, 0x80, 0x40};
const uint8_t krakatice_bitMap[11] = {0x80, 0x80, 0xDC, 0x34, 0xFE, 0x3A,
                                      0xFE, 0x34, 0xDC, 0x80, 0x80};
const uint8_t krakatice1_bitMap[11] = {0x80, 0x80, 0xDC, 0x34, 0xEE, 0x2A,
                                       0xEE, 0x34, 0xDC, 0x80, 0x80};
const uint8_t tank_bitMap[13] = {0xE0, 0xE0, 0xE0, 0xE0, 0xF0, 0xF8, 0xFF,
                                 0xF8, 0xF0, 0xE0, 0xE0, 0xE0, 0xE0};
const uint8_t raketa_bitMap[1] = {0xF0};

// Columns start 15 apart, so sprites 11 wide leave four blank columns between them: 4 to 14, then
// 19 to 29. Rows start 8 apart, which gives each one a display page of its own.
const uint8_t pozice_ufonuX[NUM_COLS] = {4, 19, 34, 49, 64};
const uint8_t pozice_ufonuY[NUM_ROWS] = {4, 12, 20};

AlienObject ufoni[NUM_ROWS][NUM_COLS];
TankObject hrac;
GameObject raketa;
uint8_t score0;
uint8_t score1;
uint8_t score2;
int8_t krokX = 2;
int8_t EnemaciCounter = RYCHLOST;
bool animace = false;
int8_t drop = 0;
// Pixel row of each formation row, kept apart from the aliens' own y so that Screen_Clear can
// erase whole bands; -1 marks a row found wiped out at a step down. The values must match
// pozice_ufonuY when a game starts.
int8_t y_f[NUM_ROWS] = {4, 12, 20};
bool GAME_ON = true;
bool vyhra = false;
bool konec = false;
uint32_t in_loop_time;

// Shortest frame, in ticks of the millisecond clock.
static const uint32_t FRAME_TICKS = 50;

static bool Button_Held(uint32_t mask) { return (GPIOA->PDIR & mask) == 0; }

// ------------------------------------------------------- play field drawing

static void Write_Sprite(const uint8_t* bitmap, int width) {
  // The bytes go straight to the display, not into DDRAM, and each write advances curX. A later
  // Flush over the same columns would therefore replace the sprite with whatever DDRAM holds.
  for (int i = 0; i < width; i++) {
    Glcd_WriteData(bitmap[i]);
  }
}

static void Write_Zeros(int count) {
  for (int i = 0; i < count; i++) {
    Glcd_WriteData(0);
  }
}

void Chobot_vykreslit(void) { Write_Sprite(chobot_bitMap, CHARACTER_WIDTH); }
void Chobot1_vykreslit(void) { Write_Sprite(chobot1_bitMap, CHARACTER_WIDTH); }
void Meduza_vykreslit(void) { Write_Sprite(meduza_bitMap, CHARACTER_WIDTH); }
void Meduza1_vykreslit(void) { Write_Sprite(meduza1_bitMap, CHARACTER_WIDTH); }
void Krakatice_vykreslit(void) { Write_Sprite(krakatice_bitMap, CHARACTER_WIDTH); }
void Krakatice1_vykreslit(void) { Write_Sprite(krakatice1_bitMap, CHARACTER_WIDTH); }

void Tank_Update(void) {
  SetPosition((uint8_t)hrac.ord.x, (uint8_t)hrac.ord.y);
  Write_Sprite(tank_bitMap, TANK_WIDTH);
}

void Tank_Clear(void) {
  SetPosition((uint8_t)hrac.ord.x, (uint8_t)hrac.ord.y);
  Write_Zeros(TANK_WIDTH);
}

// A rocket above the top row is off the display: it is neither drawn nor
// erased, since the clamped position would land on the tank's page.
void Rocket_Update(void) {
  if (raketa.y < 0) {
    return;
  }
  SetPosition((uint8_t)raketa.x, (uint8_t)raketa.y);
  Write_Sprite(raketa_bitMap, ROCKET_WIDTH);
}

// The status is not looked at: a rocket that has just hit is already DESTROYED, but its picture
// from this frame still has to go.
void Rocket_Clear(void) {
  if (raketa.y < 0) {
    return;
  }
  SetPosition((uint8_t)raketa.x, (uint8_t)raketa.y);
  Write_Zeros(ROCKET_WIDTH);
}

void Screen_Update(void) {
  Tank_Update();
  if (raketa.status == ACTIVE) {
    Rocket_Update();
  }
  for (int row = 0; row < NUM_ROWS; row++) {
    for (int col = 0; col < NUM_COLS; col++) {
      AlienObject* alien = &ufoni[row][col];
      if (alien->ord.status != ACTIVE) {
        continue;
      }
      // SetPosition selects a page, row >> 3, so the picture moves only on every second step of 4:
      // y 4 is on page 0, 8 and 12 on page 1, 16 on page 2. Hits are tested against the exact y.
      SetPosition((uint8_t)alien->ord.x, (uint8_t)alien->ord.y);
      if (row == 0) {
        if (animace) {
          Chobot_vykreslit();
        } else {
          Chobot1_vykreslit();
        }
      } else if (row == 1) {
        if (animace) {
          Meduza_vykreslit();
        } else {
          Meduza1_vykreslit();
        }
      } else {
        if (animace) {
          Krakatice_vykreslit();
        } else {
          Krakatice1_vykreslit();
        }
      }
    }
  }
}

static void Erase_Band(int row) {
  SetPosition(0, (uint8_t)row);
  Write_Zeros(GAME_WIDTH);
}

// Runs after Enemy_Control may have moved the formation, so the pages drawn before a step down are
// worked out from y_f and drop. drop stays set until the next move, and the frames between just
// erase the same pages again.
void Screen_Clear(void) {
  // The page row 0 left when the formation stepped down.
  if (drop != 0 && y_f[0] > 0) {
    Erase_Band(y_f[0] - DROP);
  }
  for (int i = 0; i < NUM_ROWS; i++) {
    if (y_f[i] > 0) {
      Erase_Band(y_f[i]);
    }
  }
  // A living row below a wiped-out row: a step down that carried it onto the
  // next page left its old page, which no other row's band covers.
  if (drop != 0) {
    for (int i = 1; i < NUM_ROWS; i++) {
      // With y_f at 16 the step came from 12, page 1 to page 2, so page 1 is erased. With 20 it
      // came from 16, still page 2, and the row's own band is enough.
      if (y_f[i] > 0 && !(y_f[i - 1] > 0) &&
          ((y_f[i] - DROP) >> 3) != (y_f[i] >> 3)) {
        Erase_Band(y_f[i] - DROP);
      }
    }
  }
}

// ---------------------------------------------------------------- side panel

static void Write_Count(uint8_t y, uint8_t count) {
  // One digit is enough, since a row gives at most NUM_COLS hits. SetPosition puts both cursors at
  // column 120, WriteChar moves the text cursor to 126, and Flush copies the columns between them,
  // 120 to 125.
  SetPosition(120, y);
  WriteChar((char)(48 + count));
  Flush();
}

// Expects drawing colour 1 on entry, because the first line and the box use the current colour.
// The title is written in colour 0, which inverts its glyphs against the filled box; colour 1 is
// set again for the rest.
void Game_Stats(void) {
  Vline(95, 1, 62);
  FullRectangle(96, 1, 30, 10);
  SetPosition(99, 3);
  SetColor(0);
  WriteString("body");
  Flush();
  SetColor(1);
  Vline(126, 1, 62);

  // The icon fills columns 102 to 112 on the display only. The blank starts at 114, so its Flush
  // does not touch the icon.
  SetPosition(102, stat1);
  Chobot_vykreslit();
  SetPosition(114, stat1);
  WriteString(" ");
  Flush();
  Write_Count(stat1, score0);

  SetPosition(102, stat2);
  Meduza_vykreslit();
  SetPosition(114, stat2);
  WriteString(" ");
  Flush();
  Write_Count(stat2, score1);

  SetPosition(102, stat3);
  Krakatice_vykreslit();
  SetPosition(114, stat3);
  WriteString(" ");
  Flush();
  Write_Count(stat3, score2);
}

void Game_StatsRefresh(void) {
  for (int r = 16; r <= 63; r += 8) {
    SetPosition(120, (uint8_t)r);
    Write_Zeros(5);
  }
  Write_Count(stat1, score0);
  Write_Count(stat2, score1);
  Write_Count(stat3, score2);
}

// ---------------------------------------------------------- alien formation

void Enemy_Init(void) {
  for (int i = 0; i < NUM_ROWS; i++) {
    for (int j = 0; j < NUM_COLS; j++) {
      ufoni[i][j].ord.x = pozice_ufonuX[j];
      ufoni[i][j].ord.y = pozice_ufonuY[i];
      ufoni[i][j].ord.status = ACTIVE;
    }
  }
}

// Columns keep their order because living aliens move together, so the first column with a
// survivor decides. 200 lies beyond every display column and means none found yet.
int Left_Position(void) {
  int nejmensi = 200;
  for (int i = 0; i < NUM_COLS; i++) {
    for (int j = 0; j < NUM_ROWS; j++) {
      if (ufoni[j][i].ord.status == ACTIVE && ufoni[j][i].ord.x < nejmensi) {
        nejmensi = ufoni[j][i].ord.x;
      }
    }
    if (nejmensi < 200) {
      return nejmensi;
    }
  }
  return 0;
}

// Returns the column just past the rightmost living sprite, not its last column: an alien at x 64
// gives 75.
int Right_Position(void) {
  int nejvetsi = 0;
  for (int i = NUM_COLS - 1; i >= 0; i--) {
    for (int j = 0; j < NUM_ROWS; j++) {
      if (ufoni[j][i].ord.status == ACTIVE) {
        int prava_pos = ufoni[j][i].ord.x + CHARACTER_WIDTH;
        if (prava_pos > nejvetsi) {
          nejvetsi = prava_pos;
        }
      }
    }
    if (nejvetsi > 0) {
      return nejvetsi;
    }
  }
  return 0;
}

// A row wiped out since the last step keeps its band until this step, so its last picture has been
// erased before the -1 drops it from Screen_Clear.
static int8_t Next_Erase_Row(int8_t y, uint8_t score) {
  return score == NUM_COLS ? (int8_t)-1 : (int8_t)(y + DROP);
}

void Enemy_Control(void) {
  // The value before the decrement is tested: from 6, seven calls return with 6 down to 0, and the
  // eighth finds -1 and moves.
  int8_t counter = EnemaciCounter;
  EnemaciCounter = (int8_t)(counter - 1);
  if (counter >= 0) {
    return;
  }

  drop = 0;
  // The left edge is looked at only when the right one is not reached.
  const bool edge = Right_Position() + krokX > GAME_WIDTH - 1 || Left_Position() + krokX <= 0;
  // At an edge the formation only turns and steps down; the sideways move waits for the next turn.
  // Going right, 91 + 2 = 93 still passes, while 93 + 2 = 95 exceeds 93 and turns it.
  if (edge) {
    krokX = (int8_t)-krokX;
    drop = 1;
    y_f[0] = Next_Erase_Row(y_f[0], score0);
    y_f[1] = Next_Erase_Row(y_f[1], score1);
    y_f[2] = Next_Erase_Row(y_f[2], score2);
  }

  for (int i = 0; i < NUM_ROWS; i++) {
    for (int j = 0; j < NUM_COLS; j++) {
      GameObject* alien = &ufoni[i][j].ord;
      if (alien->status != ACTIVE) {
        continue;
      }
      if (drop == 0) {
        alien->x += krokX;
      } else {
        alien->y += DROP;
        uint8_t al_y = (uint8_t)alien->y;
        uint8_t poloha = (uint8_t)(hrac.ord.y - 5);
        // The limit is 60 - 5 = 55, first passed at y 56, so the bottom row, starting at 20, gets
        // there on its ninth step. Collision_Control still runs in this frame and can turn the
        // loss into a win if it destroys the last alien.
        if (al_y >= poloha) {
          GAME_ON = false;
          konec = true;
          vyhra = false;
        }
      }
    }
  }

  EnemaciCounter = RYCHLOST;
  animace = !animace;
}

// ------------------------------------------------------ tank, rocket, hits

void Tank_Init(void) {
  // Makes the four button pins GPIO, which also takes PTA4 away from NMI_b. Port A's clock must
  // already be on, as SystemInit and Pin_Init leave it.
  PORTA->PCR[4] = 0x100;
  PORTA->PCR[5] = 0x100;
  PORTA->PCR[16] = 0x100;
  PORTA->PCR[17] = 0x100;
  GPIOA->PDDR &= ~M_SW1;
  GPIOA->PDDR &= ~M_SW2;
  GPIOA->PDDR &= ~M_SW3;
  GPIOA->PDDR &= ~M_SW4;

  hrac.ord.x = TANK_STARTXPOS;
  hrac.ord.y = TANK_STARTYPOS;
  // ACTIVE is 0, so a zero-initialised rocket would count as in flight without this.
  raketa.status = DESTROYED;
  score2 = 0;
  score1 = 0;
  score0 = 0;
}

void Tank_Control(void) {
  // From 63 in steps of 2 the tank stays within x 1 to 81; at 81 it covers columns 81 to 93, the
  // last of the play field.
  if (Button_Held(M_SW2) && hrac.ord.x + TANK_WIDTH <= GAME_WIDTH - 1) {
    hrac.ord.x += TANK_STEPX;
  }
  if (Button_Held(M_SW1) && hrac.ord.x - TANK_STEPX >= 0) {
    hrac.ord.x -= TANK_STEPX;
  }
  if (Button_Held(M_SW3) && raketa.status != ACTIVE) {
    raketa.x = hrac.ord.x + 6;  // the barrel, the tank's middle column
    raketa.y = TANK_STARTYPOS;
    raketa.status = ACTIVE;
  }
}

void Rocket_Control(void) {
  if (raketa.status != ACTIVE) {
    return;
  }
  // From y 0 the rocket still moves to -4, where it is not drawn, and the next call ends it. Only
  // then, or after a hit, can another be fired.
  if (raketa.y + ROCKET_HEIGH > 0) {
    raketa.y -= ROCKET_SPEED;
  } else {
    raketa.status = DESTROYED;
  }
}

// For an alien at y 20 the rocket hits with y from 17 to 26. That is ten rows, while rocket and
// alien close by at most 4 + 4 = 8 between two checks, so neither can jump past the other.
bool Kolize(uint8_t alienX, uint8_t alienY) {
  return raketa.x > alienX && raketa.x < alienX + CHARACTER_WIDTH &&
         raketa.y + ROCKET_HEIGH > alienY && raketa.y < alienY + CHARACTER_HEIGH;
}

void Kolize_postava_raketa(void) {
  if (raketa.status != ACTIVE) {
    return;
  }
  for (int i = 0; i < NUM_ROWS; i++) {
    // The break below leaves only the column loop; this check stops the remaining rows, so one
    // rocket destroys one alien.
    if (raketa.status == DESTROYED) {
      return;
    }
    for (int j = 0; j < NUM_COLS; j++) {
      GameObject* alien = &ufoni[i][j].ord;
      if (alien->status != ACTIVE) {
        continue;
      }
      if (Kolize((uint8_t)alien->x, (uint8_t)alien->y)) {
        alien->status = DESTROYED;
        if (i == 0) {
          score0 = (uint8_t)(score0 + 1);
        } else if (i == 1) {
          score1 = (uint8_t)(score1 + 1);
        } else {
          score2 = (uint8_t)(score2 + 1);
        }
        Game_StatsRefresh();
        if (score0 + score1 + score2 == NUM_ROWS * NUM_COLS) {
          GAME_ON = false;
          vyhra = true;
          konec = true;
        }
        raketa.status = DESTROYED;
        break;
      }
    }
  }
}

void Collision_Control(void) { Kolize_postava_raketa(); }

// ------------------------------------------------------------ game loop

static void Run_Frame(void) {
  in_loop_time = Get_Time();
  Screen_Update();
  Enemy_Control();
  Collision_Control();
  // Elapsed ticks, so that a frame starting just before the tick count
  // wraps still lasts its full time.
  while ((uint32_t)(Get_Time() - in_loop_time) < FRAME_TICKS) {
  }
  // Rocket and tank are erased before their control routines change the position, as the old one
  // is not kept. The rocket moves before the tank may fire, so a new rocket is first drawn at its
  // starting row.
  Rocket_Clear();
  Rocket_Control();
  Tank_Clear();
  Tank_Control();
  Screen_Clear();
}

static void End_Screen(void) {
  // Cleared so that GameStart, which keeps polling the buttons, draws this screen once per game.
  konec = false;
  ClearScreen();
  SetPosition(30, 10);
  if (vyhra) {
    WriteString("VYHRAL JSI");
  } else {
    WriteString("PROHRAL JSI");
  }
  Flush();
  SetPosition(0, 32);
  WriteString("Pro restart/konec");
  Flush();
  SetPosition(0, 40);
  WriteString("Stiskni SW3/SW4");
  Flush();
  score2 = 0;
  score1 = 0;
  score0 = 0;
  vyhra = false;
}

void GameStart(void) {
  for (;;) {
    if (GAME_ON) {
      Enemy_Init();
      Tank_Init();
      Game_Stats();
    }
    while (GAME_ON) {
      Run_Frame();
    }
    // Written as the game loop states it; GAME_ON is false once the loop ends.
    // cppcheck-suppress knownConditionTrueFalse
    if (!GAME_ON && konec) {
      End_Screen();
    }
    if (Button_Held(M_SW3)) {
      GAME_ON = true;
      ClearScreen();
      // Enemy_Init and Tank_Init do not reset these, so they are put back here to the values the
      // globals hold at start-up.
      krokX = 2;
      animace = false;
      drop = 0;
      y_f[0] = 4;
      y_f[1] = 12;
      y_f[2] = 20;
    }
    if (Button_Held(M_SW4)) {
      ClearScreen();
      return;
    }
  }
}
