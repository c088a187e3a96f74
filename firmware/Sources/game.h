// The game: its state, rules, drawing of the play field, the side panel and
// the outer loop of games and frames. All state lives in globals shared by
// name between the routines below.
#ifndef GAME_H
#define GAME_H

#include <stdint.h>

// Buttons: bits of the port A input register, 0 while the button is held.
constexpr uint32_t M_SW1 = 1u << 4;   // tank left
constexpr uint32_t M_SW2 = 1u << 5;   // tank right
constexpr uint32_t M_SW3 = 1u << 16;  // fire; new game after a game
constexpr uint32_t M_SW4 = 1u << 17;  // end of play after a game

// Formation and play field.
constexpr int NUM_ROWS = 3;
constexpr int NUM_COLS = 5;
constexpr int GAME_WIDTH = 94;  // play field columns 0 to 93
constexpr int DROP = 4;         // rows per step down
constexpr int RYCHLOST = 6;     // reload of EnemaciCounter: a move every eighth frame
constexpr int CHARACTER_WIDTH = 11;
constexpr int CHARACTER_HEIGH = 7;

// Object status.
constexpr uint8_t ACTIVE = 0;
constexpr uint8_t DESTROYED = 2;

// Tank and rocket.
constexpr int TANK_WIDTH = 13;
constexpr int TANK_HEIGH = 8;
constexpr int TANK_STEPX = 2;
constexpr int TANK_STARTXPOS = 63;
constexpr int TANK_STARTYPOS = 60;
constexpr int ROCKET_HEIGH = 4;
constexpr int ROCKET_WIDTH = 1;
constexpr int ROCKET_SPEED = 4;

// Pixel rows of the panel lines for formation rows 0, 1 and 2.
constexpr uint8_t stat1 = 16;
constexpr uint8_t stat2 = 32;
constexpr uint8_t stat3 = 48;

typedef struct gameObject {
  int x;           // leftmost display column
  int y;           // reference pixel row, 0 = top
  uint8_t status;  // ACTIVE or DESTROYED
} GameObject;

typedef struct alienObject {
  GameObject ord;
} AlienObject;

typedef struct tankObject {
  GameObject ord;
} TankObject;

// Sprite tables, one byte per display column, bit 0 at the top of the page.
extern const uint8_t chobot_bitMap[11];
extern const uint8_t chobot1_bitMap[11];
extern const uint8_t meduza_bitMap[11];
extern const uint8_t meduza1_bitMap[11];
extern const uint8_t krakatice_bitMap[11];
extern const uint8_t krakatice1_bitMap[11];
extern const uint8_t tank_bitMap[13];
extern const uint8_t raketa_bitMap[1];

// Start positions of the formation's columns and rows.
extern const uint8_t pozice_ufonuX[NUM_COLS];
extern const uint8_t pozice_ufonuY[NUM_ROWS];

// Game state.
extern AlienObject ufoni[NUM_ROWS][NUM_COLS];
extern TankObject hrac;
extern GameObject raketa;
extern uint8_t score0;
extern uint8_t score1;
extern uint8_t score2;
extern int8_t krokX;
extern int8_t EnemaciCounter;
extern bool animace;
extern int8_t drop;
extern int8_t y_f[NUM_ROWS];
extern bool GAME_ON;
extern bool vyhra;
extern bool konec;
extern uint32_t in_loop_time;

// Game loop and end screen.
void GameStart(void);

// Alien formation.
void Enemy_Init(void);
void Enemy_Control(void);
int Left_Position(void);
int Right_Position(void);

// Tank, rocket and hits.
void Tank_Init(void);
void Tank_Control(void);
void Rocket_Control(void);
void Collision_Control(void);
void Kolize_postava_raketa(void);
bool Kolize(uint8_t alienX, uint8_t alienY);

// Play field drawing.
void Screen_Update(void);
void Tank_Update(void);
void Rocket_Update(void);
void Tank_Clear(void);
void Rocket_Clear(void);
void Screen_Clear(void);
void Chobot_vykreslit(void);
void Chobot1_vykreslit(void);
void Meduza_vykreslit(void);
void Meduza1_vykreslit(void);
void Krakatice_vykreslit(void);
void Krakatice1_vykreslit(void);

// Side panel.
void Game_Stats(void);
void Game_StatsRefresh(void);

#endif  // GAME_H
