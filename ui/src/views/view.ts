/** What a tab expects of the view it shows. */
export interface View {
  el: HTMLElement;
  dispose(): void;
  onShown(): void;
}
