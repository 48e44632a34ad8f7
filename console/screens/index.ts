export { ConsoleScreen, type ConsoleScreenProps } from './ConsoleScreen';
export { Dashboard, type DashboardProps } from './Dashboard';
export { MetricCard, type MetricTone } from './MetricCard';
export { RestoringScreen } from './RestoringScreen';
export { SignInScreen, type SignInScreenProps } from './SignInScreen';
export { StatusBadge } from './StatusBadge';
