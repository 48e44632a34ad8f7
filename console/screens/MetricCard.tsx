export type MetricTone = 'good' | 'danger';

export function MetricCard({ label, value, tone }: { label: string; value: number; tone?: MetricTone }) {
  return (
    <article class={tone ? `metric ${tone}` : 'metric'}>
      <span>{label}</span>
      <strong>{value}</strong>
    </article>
  );
}
