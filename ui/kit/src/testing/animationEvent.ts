// jsdom has no AnimationEvent; without it React listens for a vendor-prefixed animation end.
// Defined before React loads, so the kit's animation-end handlers see "animationend".
if (typeof window !== 'undefined' && !('AnimationEvent' in window)) {
  class AnimationEventShim extends Event {
    readonly animationName: string;
    readonly elapsedTime: number;
    readonly pseudoElement: string;
    constructor(type: string, init: AnimationEventInit = {}) {
      super(type, init);
      this.animationName = init.animationName ?? '';
      this.elapsedTime = init.elapsedTime ?? 0;
      this.pseudoElement = init.pseudoElement ?? '';
    }
  }
  Object.defineProperty(window, 'AnimationEvent', { configurable: true, writable: true, value: AnimationEventShim });
}
