export const productMarkSrc = '/VH_Mark.png';

export function ProductMark({ class: className }: { class?: string }) {
  return <img class={className} src={productMarkSrc} alt="Varnholt" />;
}
