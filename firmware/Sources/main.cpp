// Entry: display up and cleared, colour set, tick started, then the games.
#include "game.h"
#include "glcd.h"
#include "timer.h"

int main(void) {
  GlcdInit();
  ClearScreen();
  SetColor(1);
  TimerInit();
  GameStart();
  return 0;
}
